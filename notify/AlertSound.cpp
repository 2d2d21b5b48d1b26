#include "AlertSound.h"

#include <wardkeep_config.h>

#include <QDir>
#include <QProcess>

namespace wardkeep {

std::optional<QString> PlayAlertSound(const QString& programDirectory, const QString& soundFile)
{
    // Only the player beside sentrel may run: a relative or empty directory
    // would make it whatever "whx3" the working directory happens to hold.
    if (programDirectory.isEmpty())
        return QStringLiteral(
            "Cannot start the sound player: Wardkeep could not tell its own folder, and the "
            "player is only ever started from Wardkeep's own folder. No sound is played.");
    if (QDir::isRelativePath(programDirectory))
        return QStringLiteral("Cannot start the sound player from \"%1\": not a full path, and the player is "
                              "only ever started from Wardkeep's own folder. No sound is played.")
            .arg(programDirectory);
    QProcess player;
    player.setProgram(QDir(programDirectory).filePath(QString::fromLatin1(PlayerName)));
    player.setArguments({soundFile + QStringLiteral("::") + QStringLiteral(WARDKEEP_PLAYER_TOKEN)});
    player.setStandardInputFile(QProcess::nullDevice());
    // Detached: the player outlives nothing of ours and leaves no zombie.
    if (!player.startDetached())
        return QStringLiteral("Cannot start the sound player \"%1\": %2")
            .arg(player.program(), player.errorString());
    return std::nullopt;
}

} // namespace wardkeep
