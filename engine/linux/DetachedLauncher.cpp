#include "linux/DetachedLauncher.h"

#include <QProcess>
#include <QStringList>

namespace wardkeep {

std::optional<QString> DetachedLauncher::start(const QString& commandLine)
{
    QStringList arguments = QProcess::splitCommand(commandLine);
    if (arguments.isEmpty())
        return QStringLiteral("File not found: the entry names no program to start");
    QProcess process;
    process.setProgram(arguments.takeFirst());
    process.setArguments(arguments);
    if (!process.startDetached()) {
        const QString why = process.errorString();
        return QStringLiteral("Cannot start \"%1\": %2").arg(process.program(), why);
    }
    return std::nullopt;
}

ProgramLauncher& systemProgramLauncher()
{
    static DetachedLauncher launcher;
    return launcher;
}

} // namespace wardkeep
