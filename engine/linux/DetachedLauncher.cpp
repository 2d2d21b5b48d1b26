#include "engine/linux/DetachedLauncher.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace wardkeep {

namespace {

// Qt 6 words a failed start as the call that failed and the system's text
// ("execv: No such file or directory"); the user needs only the latter.
QString systemReason(const QString& errorString)
{
    static const QRegularExpression callPrefix(QStringLiteral("^[a-z_0-9]+: "));
    QString reason = errorString;
    reason.remove(callPrefix);
    return reason.isEmpty() ? errorString : reason;
}

} // namespace

std::optional<QString> DetachedLauncher::start(const QString& commandLine, qint64* pid)
{
    if (pid)
        *pid = -1;
    QStringList arguments = QProcess::splitCommand(commandLine);
    if (arguments.isEmpty())
        return QStringLiteral("the entry names no program");
    QProcess process;
    process.setProgram(arguments.takeFirst());
    process.setArguments(arguments);
    if (!process.startDetached(pid))
        return systemReason(process.errorString());
    return std::nullopt;
}

ProgramLauncher& systemProgramLauncher()
{
    static DetachedLauncher launcher;
    return launcher;
}

} // namespace wardkeep
