#include "AlertSound.h"

#include <wardkeep_config.h>

#include <QDir>
#include <QProcess>

namespace wardkeep {

std::optional<QString> PlayAlertSound(const QString& programDirectory, const QString& soundFile)
{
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
