#include "desktop/PageOpener.h"

#include "base/SystemError.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wardkeep {

namespace {

// How long an xdg-open that fails still counts as not having shown the page. It
// answers at once when no browser is there; a browser it runs in the foreground
// keeps it alive for as long as the browser stays open.
constexpr qint64 FailureWindowMs = 10000;

QString exitReason(int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("xdg-open was ended by signal %1").arg(WTERMSIG(status));
    const int code = WEXITSTATUS(status);
    // xdg-open's own codes: 3 no tool to open it with, 4 the tool failed.
    if (code == 3)
        return QStringLiteral("no web browser was found to show it (xdg-open exit status 3)");
    if (code == 4)
        return QStringLiteral("the web browser failed to show it (xdg-open exit status 4)");
    return QStringLiteral("xdg-open failed with exit status %1").arg(code);
}

} // namespace

std::optional<QString> PageOpener::open(const QUrl& url)
{
    // No shell: the address is one argument, whatever it holds.
    const QByteArray address = url.toEncoded();
    char program[] = "xdg-open";
    char* const argv[] = {program, const_cast<char*>(address.constData()), nullptr};
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (error != 0)
        return QStringLiteral("xdg-open could not be started: %1").arg(errnoText(error));
    watch(pid, url);
    return std::nullopt;
}

void PageOpener::watch(int pid, const QUrl& url)
{
    // A pidfd becomes readable when the child ends, so the window's event loop
    // learns of it without a SIGCHLD handler that would fight Qt's own.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return;
    auto* notifier = new QSocketNotifier(pidfd, QSocketNotifier::Read, this);
    QElapsedTimer started;
    started.start();
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier, pidfd, pid, url, started] {
        int status = 0;
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == 0)
            return;
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(pidfd);
        const bool ok = reaped == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (reaped == pid && !ok && started.elapsed() < FailureWindowMs)
            Q_EMIT failed(url, exitReason(status));
    });
}

} // namespace wardkeep
