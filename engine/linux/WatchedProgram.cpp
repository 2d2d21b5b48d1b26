#include "engine/WatchedProgram.h"

#include "base/SystemError.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace wardkeep {

namespace {

// Enough for the one line a program that fails writes last; whatever came
// before it is let go as it is read.
constexpr qsizetype KeptErrorBytes = 4096;
constexpr qsizetype LongestLine = 500;
constexpr int PollInterval = 100;

QString lastLine(const QByteArray& errors)
{
    const QList<QByteArray> lines = errors.split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->trimmed().isEmpty())
            continue;
        QString text = QString::fromUtf8(line->trimmed());
        for (QChar& c : text) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                c = u'?';
        }
        if (text.size() > LongestLine)
            text = text.left(LongestLine) + QStringLiteral("…");
        return text;
    }
    return QString();
}

QString howItEnded(int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("signal %1").arg(WTERMSIG(status));
    return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
}

} // namespace

WatchedProgram::WatchedProgram(QObject* parent, EndWatch endWatch) : QObject(parent), m_endWatch(endWatch) {}

WatchedProgram::~WatchedProgram()
{
    if (m_pid > 0) {
        // Reaped here when it has ended just now; a program still playing
        // outlives the watch.
        int status = 0;
        ::waitpid(m_pid, &status, WNOHANG);
    }
    stopWatching();
}

std::optional<QString> WatchedProgram::start(const QString& program, const QStringList& arguments)
{
    if (m_pid > 0)
        return QStringLiteral("already started");
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        return errnoText(errno);
    // Only our end reads without waiting: the program's writes must not fail
    // for a moment's full pipe.
    ::fcntl(errorPipe[0], F_SETFL, ::fcntl(errorPipe[0], F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);

    // Signals as a freshly started program expects them, whatever this
    // process blocks or ignores; its own group, so a Ctrl+C meant for us
    // does not cut the sound short.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> bytes{path};
    for (const QString& argument : arguments)
        bytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(errorPipe[1]);
    if (error != 0) {
        ::close(errorPipe[0]);
        return errnoText(error);
    }
    m_pid = pid;
    m_errorFd = errorPipe[0];
    m_errorNotifier = new QSocketNotifier(m_errorFd, QSocketNotifier::Read, this);
    connect(m_errorNotifier, &QSocketNotifier::activated, this, &WatchedProgram::readErrors);

    // A pidfd turns readable when the program ends, so the event loop learns
    // of it without a SIGCHLD handler that would fight Qt's own. Linux before
    // 5.3 has none: then a look every so often, which never waits either.
    if (m_endWatch == EndWatch::Pidfd)
        m_pidFd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (m_pidFd >= 0) {
        m_endNotifier = new QSocketNotifier(m_pidFd, QSocketNotifier::Read, this);
        connect(m_endNotifier, &QSocketNotifier::activated, this, &WatchedProgram::lookForEnd);
    } else {
        m_poll = new QTimer(this);
        m_poll->setInterval(PollInterval);
        connect(m_poll, &QTimer::timeout, this, &WatchedProgram::lookForEnd);
        m_poll->start();
    }
    return std::nullopt;
}

void WatchedProgram::readErrors()
{
    if (m_errorFd < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(m_errorFd, buffer, sizeof buffer);
        if (got > 0) {
            m_errors.append(buffer, got);
            if (m_errors.size() > KeptErrorBytes)
                m_errors.remove(0, m_errors.size() - KeptErrorBytes);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // The end of the pipe (the program and all it started closed it),
        // or an error: nothing more will come, and a notifier left on would
        // fire for ever.
        if (got == 0 || errno != EAGAIN) {
            if (m_errorNotifier)
                m_errorNotifier->setEnabled(false);
        }
        return;
    }
}

void WatchedProgram::lookForEnd()
{
    if (m_pid <= 0)
        return;
    int status = 0;
    const pid_t reaped = ::waitpid(m_pid, &status, WNOHANG);
    if (reaped == 0 || (reaped < 0 && errno == EINTR))
        return;
    // Whatever it wrote before it ended is in the pipe by now.
    readErrors();
    const QString line = lastLine(m_errors);
    m_pid = -1;
    stopWatching();
    if (reaped < 0) {
        // Reaped by someone else: how it ended is lost.
        Q_EMIT ended(false, line, QStringLiteral("an end that could not be learnt"));
        return;
    }
    const bool success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    Q_EMIT ended(success, line, howItEnded(status));
}

void WatchedProgram::stopWatching()
{
    // Called from the notifiers' own signals: they are switched off now and
    // deleted once their signal has returned.
    for (QSocketNotifier* notifier : {m_errorNotifier, m_endNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_errorNotifier = nullptr;
    m_endNotifier = nullptr;
    if (m_poll) {
        m_poll->stop();
        m_poll->deleteLater();
        m_poll = nullptr;
    }
    if (m_errorFd >= 0)
        ::close(m_errorFd);
    m_errorFd = -1;
    if (m_pidFd >= 0)
        ::close(m_pidFd);
    m_pidFd = -1;
}

} // namespace wardkeep
