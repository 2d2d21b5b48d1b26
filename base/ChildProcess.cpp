#include "base/ChildProcess.h"

#include "base/SystemError.h"
#include "base/TextCleaning.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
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

// The first look for the end of a child without a pidfd, and the longest
// pause between looks: a child that runs for hours costs a look a second.
constexpr int FirstPoll = 100;
constexpr int LongestPoll = 1000;

// What one wake of the event loop reads of a child's standard error before
// it lets the window have its turn again.
constexpr qint64 ReadPerWake = 256 * 1024;
// More than any program that fails says about it. Past this much, the child
// is flooding: the rest is read on a slow timer, a pipeful at a time, in
// large reads and without a look at it, so the child waits on its full pipe
// instead of the window's thread keeping up with it.
constexpr qint64 FloodBytes = 1024 * 1024;
constexpr int DrainInterval = 50;
// At the child's end: what is left in the pipe, but never more than this,
// whatever its own children go on writing.
constexpr qint64 ReadAtEnd = 1024 * 1024;

int pidfdOpen(qint64 pid)
{
    // glibc has had a wrapper only since 2.36; the system call is the same.
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0u));
}

// The last line that is not blank, as the window may show it.
QString lastLineOf(QByteArrayView bytes)
{
    qsizetype end = bytes.size();
    while (end > 0) {
        const qsizetype start = bytes.first(end).lastIndexOf('\n') + 1;
        const QByteArrayView line = bytes.sliced(start, end - start).trimmed();
        if (!line.isEmpty())
            return shownLine(QString::fromUtf8(line), ChildProcess::LongestErrorLine);
        end = start - 1;
    }
    return QString();
}

} // namespace

bool ChildEnd::success() const
{
    return known && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int ChildEnd::exitCode() const
{
    return known && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildEnd::signal() const
{
    return known && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

QString ChildEnd::how() const
{
    if (!known)
        return QStringLiteral("an end that could not be learnt");
    if (WIFSIGNALED(status))
        return QStringLiteral("signal %1").arg(WTERMSIG(status));
    return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
}

// The most recent part of what the child wrote on standard error: two chunks
// that take turns, read into directly, so a flood costs no copying and no
// string work; only at the end are they looked at. A line is lost only when
// it is longer than a chunk, and then only its start.
struct ChildProcess::ErrorTail
{
    static constexpr size_t Chunk = 32 * 1024;
    // A read into less room than this would be one of many small ones.
    static constexpr size_t LeastRoom = 4096;

    std::unique_ptr<char[]> chunks[2] = {std::make_unique_for_overwrite<char[]>(Chunk),
                                         std::make_unique_for_overwrite<char[]>(Chunk)};
    size_t filled[2] = {0, 0};
    int latest = 0;
    qint64 total = 0;

    char* room(size_t& size)
    {
        if (Chunk - filled[latest] < LeastRoom) {
            latest ^= 1;
            filled[latest] = 0;
        }
        size = Chunk - filled[latest];
        return chunks[latest].get() + filled[latest];
    }
    void took(size_t size)
    {
        filled[latest] += size;
        total += qint64(size);
    }
    QByteArray bytes() const
    {
        const int previous = latest ^ 1;
        QByteArray all(chunks[previous].get(), qsizetype(filled[previous]));
        all.append(chunks[latest].get(), qsizetype(filled[latest]));
        return all;
    }
};

ChildProcess::ChildProcess(QObject* parent) : QObject(parent) {}

ChildProcess::~ChildProcess()
{
    const bool running = m_pid > 0 && !m_ended;
    const int pollInterval = m_poll ? m_poll->interval() : FirstPoll;
    // The notifier must let go of the pidfd before another one takes it.
    delete m_endNotifier;
    m_endNotifier = nullptr;
    const int pidFd = std::exchange(m_pidFd, -1);
    stopWatching();
    if (!running) {
        if (pidFd >= 0)
            ::close(pidFd);
        return;
    }
    // Nobody listens any more, but the child must still be reaped when it
    // ends: an heir watches it to its end and then goes itself. Without an
    // event loop to run it (the program is ending), it is left to init.
    if (QCoreApplication::instance() == nullptr || QCoreApplication::closingDown()) {
        if (pidFd >= 0)
            ::close(pidFd);
        return;
    }
    auto* heir = new ChildProcess;
    connect(heir, &ChildProcess::ended, heir, &QObject::deleteLater);
    heir->adopt(m_pid, pidFd, pollInterval);
}

std::optional<QString> ChildProcess::start(const QString& program, const QStringList& arguments,
                                           const Options& options)
{
    if (m_pid > 0 || m_ended)
        return QStringLiteral("already started");
    int errorPipe[2] = {-1, -1};
    if (options.readErrors) {
        if (::pipe2(errorPipe, O_CLOEXEC) != 0)
            return errnoText(errno);
        // Only our end reads without waiting: the child's writes must not
        // fail for a moment's full pipe.
        ::fcntl(errorPipe[0], F_SETFL, ::fcntl(errorPipe[0], F_GETFL) | O_NONBLOCK);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.readErrors)
        posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
    // Ours are opened close-on-exec, but not every library's are; a program
    // that outlives us must not hold a lock or a connection of ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // Signals as a freshly started program expects them, whatever this
    // process blocks or ignores (an ignored SIGPIPE would be inherited).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t every;
    sigfillset(&every);
    sigdelset(&every, SIGKILL);
    sigdelset(&every, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &every);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.group == Group::OwnSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        bytes.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& each : bytes)
        argv.push_back(each.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int error = options.searchPath
                          ? ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ)
                          : ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (options.readErrors)
        ::close(errorPipe[1]);
    if (error != 0) {
        if (options.readErrors)
            ::close(errorPipe[0]);
        return errnoText(error);
    }
    m_pid = pid;
    if (options.readErrors) {
        m_errorFd = errorPipe[0];
        m_errors = std::make_unique<ErrorTail>();
        m_errorNotifier = new QSocketNotifier(m_errorFd, QSocketNotifier::Read, this);
        connect(m_errorNotifier, &QSocketNotifier::activated, this, [this] { readErrors(ReadPerWake); });
    }
    // A pidfd turns readable when the child ends, so the event loop learns
    // of it without a SIGCHLD handler that would fight Qt's own.
    if (options.endWatch == EndWatch::Pidfd)
        m_pidFd = pidfdOpen(pid);
    watchEnd(FirstPoll);
    return std::nullopt;
}

std::variant<ChildProcess*, QString>
ChildProcess::startOnItsOwn(const QString& program, const QStringList& arguments, const Options& options)
{
    auto* child = new ChildProcess;
    if (std::optional<QString> reason = child->start(program, arguments, options)) {
        delete child;
        return *reason;
    }
    connect(child, &ChildProcess::ended, child, &QObject::deleteLater);
    return child;
}

FileDescriptor ChildProcess::duplicatePidFd() const
{
    return FileDescriptor(m_pidFd >= 0 ? ::fcntl(m_pidFd, F_DUPFD_CLOEXEC, 0) : -1);
}

void ChildProcess::adopt(qint64 pid, int pidFd, int pollInterval)
{
    m_pid = pid;
    m_pidFd = pidFd;
    watchEnd(pollInterval);
}

void ChildProcess::watchEnd(int pollInterval)
{
    if (m_pidFd >= 0) {
        m_endNotifier = new QSocketNotifier(m_pidFd, QSocketNotifier::Read, this);
        connect(m_endNotifier, &QSocketNotifier::activated, this, &ChildProcess::lookForEnd);
        return;
    }
    m_poll = new QTimer(this);
    m_poll->setInterval(pollInterval);
    connect(m_poll, &QTimer::timeout, this, &ChildProcess::lookForEnd);
    m_poll->start();
}

void ChildProcess::readErrors(qint64 budget)
{
    if (m_errorFd < 0)
        return;
    while (budget > 0) {
        size_t room = 0;
        char* at = m_errors->room(room);
        const ssize_t got = ::read(m_errorFd, at, std::min(room, size_t(budget)));
        if (got > 0) {
            m_errors->took(size_t(got));
            budget -= got;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        // The end of the pipe (the child and all it started closed it), or
        // an error: nothing more will come, and a notifier left on would fire
        // for ever.
        if (m_errorNotifier)
            m_errorNotifier->setEnabled(false);
        if (m_drain)
            m_drain->stop();
        return;
    }
    // More is waiting. A child that has said this much is flooding: from now
    // on a slow timer reads it, and the event loop stays free in between.
    if (m_errors->total > FloodBytes && m_drain == nullptr && !m_ended) {
        m_errorNotifier->setEnabled(false);
        m_drain = new QTimer(this);
        m_drain->setInterval(DrainInterval);
        connect(m_drain, &QTimer::timeout, this, &ChildProcess::drainFlood);
        m_drain->start();
    }
}

void ChildProcess::drainFlood()
{
    readErrors(ReadPerWake);
}

void ChildProcess::lookForEnd()
{
    if (m_pid <= 0 || m_ended)
        return;
    int status = 0;
    const pid_t reaped = ::waitpid(pid_t(m_pid), &status, WNOHANG);
    if (reaped == 0 || (reaped < 0 && errno == EINTR)) {
        if (m_poll)
            m_poll->setInterval(std::min(m_poll->interval() * 2, LongestPoll));
        return;
    }
    m_ended = true;
    // Whatever it wrote before it ended is in the pipe by now.
    if (m_errors) {
        readErrors(ReadAtEnd);
        m_lastErrorLine = lastLineOf(m_errors->bytes());
        m_errors.reset();
    }
    stopWatching();
    // Reaped by someone else (reaped < 0): how it ended is lost.
    Q_EMIT ended(ChildEnd{reaped == pid_t(m_pid), reaped == pid_t(m_pid) ? status : 0});
}

void ChildProcess::stopWatching()
{
    // Called from the notifiers' and timers' own signals: they are switched
    // off now and deleted once their signal has returned.
    for (QSocketNotifier* notifier : {m_errorNotifier, m_endNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_errorNotifier = nullptr;
    m_endNotifier = nullptr;
    for (QTimer* timer : {m_poll, m_drain}) {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    }
    m_poll = nullptr;
    m_drain = nullptr;
    if (m_errorFd >= 0)
        ::close(m_errorFd);
    m_errorFd = -1;
    if (m_pidFd >= 0)
        ::close(m_pidFd);
    m_pidFd = -1;
}

} // namespace wardkeep
