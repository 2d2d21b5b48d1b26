#include "notify/AlertSound.h"

#include <wardkeep_config.h>

#include <QDir>

#include <utility>

namespace wardkeep {

AlertSound::AlertSound(QString programDirectory, QObject* parent, ChildProcess::EndWatch endWatch)
    : QObject(parent), m_programDirectory(std::move(programDirectory)), m_endWatch(endWatch)
{
}

std::optional<QString> AlertSound::play(const QString& soundFile)
{
    // Only the player beside sentrel may run: a relative or empty directory
    // would make it whatever "whx3" the working directory happens to hold.
    if (m_programDirectory.isEmpty())
        return QStringLiteral(
            "Cannot start the sound player: Wardkeep could not tell its own folder, and the "
            "player is only ever started from Wardkeep's own folder. No sound is played.");
    if (QDir::isRelativePath(m_programDirectory))
        return QStringLiteral("Cannot start the sound player from \"%1\": not a full path, and the player is "
                              "only ever started from Wardkeep's own folder. No sound is played.")
            .arg(m_programDirectory);
    if (playing())
        return std::nullopt;
    const QString player = QDir(m_programDirectory).filePath(QString::fromLatin1(PlayerName));
    // Its own process group: a Ctrl+C in our terminal, meant for us, leaves
    // the alert sounding.
    ChildProcess::Options options;
    options.group = ChildProcess::Group::Own;
    options.readErrors = true;
    options.endWatch = m_endWatch;
    auto* run = new ChildProcess(this);
    if (std::optional<QString> failure = run->start(
            player, {soundFile + QStringLiteral("::") + QStringLiteral(WARDKEEP_PLAYER_TOKEN)}, options)) {
        delete run;
        return QStringLiteral("Cannot start the sound player \"%1\": %2").arg(player, *failure);
    }
    ++m_playing;
    connect(run, &ChildProcess::ended, this, [this, run, player](const ChildEnd& end) {
        run->deleteLater();
        --m_playing;
        if (end.success())
            return;
        const QString line = run->lastErrorLine();
        Q_EMIT failed(line.isEmpty()
                          ? QStringLiteral("The sound player \"%1\" ended with %2").arg(player, end.how())
                          : line);
    });
    return std::nullopt;
}

} // namespace wardkeep
