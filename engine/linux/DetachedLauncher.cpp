#include "engine/linux/DetachedLauncher.h"

#include "base/ChildProcess.h"

#include <QProcess>
#include <QStringList>

namespace wardkeep {

std::optional<QString> DetachedLauncher::start(const QString& commandLine, qint64* pid)
{
    if (pid)
        *pid = -1;
    std::variant<Started, QString> started = startProcess(commandLine);
    if (QString* reason = std::get_if<QString>(&started))
        return std::move(*reason);
    if (pid)
        *pid = std::get<Started>(started).pid;
    return std::nullopt;
}

std::variant<ProgramLauncher::Started, QString> DetachedLauncher::startProcess(const QString& commandLine)
{
    QStringList arguments = QProcess::splitCommand(commandLine);
    if (arguments.isEmpty())
        return QStringLiteral("the entry names no program");
    const QString program = arguments.takeFirst();
    // A bare name is looked up on PATH, as a shell would; a service it
    // starts again is meant to outlive us, so it leaves our session.
    ChildProcess::Options options;
    options.searchPath = true;
    options.group = ChildProcess::Group::OwnSession;
    auto started = ChildProcess::startOnItsOwn(program, arguments, options);
    if (auto* reason = std::get_if<QString>(&started))
        return *reason;
    const ChildProcess* child = std::get<ChildProcess*>(started);
    return Started{child->pid(), child->duplicatePidFd()};
}

ProgramLauncher& systemProgramLauncher()
{
    static DetachedLauncher launcher;
    return launcher;
}

} // namespace wardkeep
