#include "engine/linux/PidfdExitWatch.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace wardkeep {

namespace {

// Ends read together are told as one: the processes of a group killed at
// once end within a moment of each other, and those the check's snapshot
// then finds gone it tells with the rest. An end that comes while the check
// it brought runs is told after it, once, by the monitor. Any wait here
// would only come before every alert: ends the kernel wakes us for are told
// as soon as they are read, and one found while watching anew, once the
// event loop is back.
constexpr std::chrono::milliseconds Settle{0};

// How long a process that a look no longer found is still listened to: its
// end, when it was ending, comes within moments.
constexpr std::chrono::milliseconds LeavingFor{1000};

// glibc has had a wrapper only since 2.36; the system call is the same.
int pidfdOpen(qint64 pid)
{
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0u));
}

qint64 ticksPerSecond()
{
    static const qint64 hz = std::max(1L, ::sysconf(_SC_CLK_TCK));
    return hz;
}

// Field 22 of /proc/PID/stat: when the process started, in clock ticks
// since boot; -1 when it cannot be read.
qint64 startTime(qint64 pid)
{
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0)
        return -1;
    buffer[got] = '\0';
    // The name in parentheses may hold blanks and parentheses of its own;
    // the fields start after the last ")".
    const char* at = std::strrchr(buffer, ')');
    if (at == nullptr)
        return -1;
    ++at;
    // Fields 3 to 21 come before it.
    for (int field = 3; field <= 22; ++field) {
        while (*at == ' ')
            ++at;
        if (*at == '\0')
            return -1;
        if (field == 22)
            return std::strtoll(at, nullptr, 10);
        while (*at != ' ' && *at != '\0')
            ++at;
    }
    return -1;
}

bool hasEnded(int pidfd)
{
    pollfd poll{pidfd, POLLIN, 0};
    return ::poll(&poll, 1, 0) != 0;
}

} // namespace

PidfdExitWatch::PidfdExitWatch(int epollFd, int cap, std::chrono::milliseconds settle)
    : m_epoll(epollFd), m_cap(cap),
      m_notifier(new QSocketNotifier(qintptr(epollFd), QSocketNotifier::Read, this))
{
    m_settle.setSingleShot(true);
    m_settle.setTimerType(Qt::PreciseTimer);
    m_settle.setInterval(settle);
    connect(&m_settle, &QTimer::timeout, this, &ProcessExitWatch::groupEnded);
    m_letGo.setSingleShot(true);
    m_letGo.setInterval(LeavingFor);
    connect(&m_letGo, &QTimer::timeout, this, &PidfdExitWatch::letGo);
    connect(m_notifier, &QSocketNotifier::activated, this, &PidfdExitWatch::endsReady);
}

PidfdExitWatch::~PidfdExitWatch()
{
    closeAll();
    // The notifier must let go of the descriptor before it is closed.
    delete m_notifier;
    ::close(m_epoll);
}

qint64 PidfdExitWatch::mark() const
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const qint64 hz = ticksPerSecond();
    return qint64(now.tv_sec) * hz + qint64(now.tv_nsec) * hz / 1000000000;
}

int PidfdExitWatch::openSeen(qint64 pid, qint64 seenAfter) const
{
    const int fd = pidfdOpen(pid);
    if (fd < 0)
        return errno == EMFILE || errno == ENFILE || errno == ENOMEM ? -2 : -1;
    // The ID may have been given to another process since the snapshot. One
    // that started before the mark and still runs held the ID all along, so
    // it is the process the snapshot saw: the start time is read while the
    // pidfd is open, and the process must still run after the read. Start
    // times count whole ticks, so one from the mark's own tick is not taken
    // for it; nor is it taken for an end: a snapshot with a later mark tells.
    const qint64 started = startTime(pid);
    if (started < 0 || hasEnded(fd)) {
        ::close(fd);
        return -1;
    }
    if (started >= seenAfter) {
        ::close(fd);
        return -3;
    }
    return fd;
}

int PidfdExitWatch::watch(const QList<Group>& groups, Renewal renewal)
{
    if (renewal == Renewal::AfterCheck) {
        // An end still waiting to be told was seen by the check that calls
        // this: telling it now would check, and alert, a second time for one
        // death. What ended since that check's snapshot is told again below;
        // processes a look let go, the check has looked at.
        m_settle.stop();
        letGo();
    } else {
        // Between checks nothing has seen the ends that wait: each is told as
        // it would have been, before the handles that tell them are let go.
        readEnds();
    }
    // A handle still open holds a process that has run since it was taken,
    // so it holds the ID the new snapshot saw: it is kept, and only processes
    // new since the last watch cost a pidfd and a look at their start. One
    // that ended meanwhile has its end waiting in the epoll set.
    std::unordered_map<qint64, Handle> held = std::exchange(m_handles, {});
    m_open = 0;
    m_undecided = false;
    m_running.assign(size_t(groups.size()), 0);
    int watched = 0;
    bool endedAlready = false;
    for (qsizetype group = 0; group < groups.size(); ++group) {
        const QList<qint64>& pids = groups[group].pids;
        if (pids.isEmpty() || std::any_of(pids.begin(), pids.end(), [](qint64 pid) { return pid <= 0; }))
            continue;
        const auto fresh =
            std::count_if(pids.begin(), pids.end(), [&](qint64 pid) { return !m_handles.contains(pid); });
        if (m_open + int(fresh) > m_cap)
            break;
        bool outOfDescriptors = false;
        for (qint64 pid : pids) {
            if (m_handles.contains(pid))
                continue;
            Handle handle;
            if (const auto kept = held.find(pid); kept != held.end() && kept->second.fd >= 0) {
                handle.fd = std::exchange(kept->second.fd, -1);
            } else {
                const int fd = openSeen(pid, groups[group].seenAfter);
                if (fd == -2) {
                    outOfDescriptors = true;
                    break;
                }
                handle.undecided = fd == -3;
                if (fd >= 0) {
                    epoll_event event{};
                    event.events = EPOLLIN;
                    event.data.u64 = quint64(pid);
                    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
                        ::close(fd);
                        outOfDescriptors = true;
                        break;
                    }
                    handle.fd = fd;
                }
            }
            if (handle.fd >= 0)
                ++m_open;
            m_handles.emplace(pid, std::move(handle));
        }
        // What was opened for a group left out stays until the next watch,
        // belonging to no group.
        if (outOfDescriptors)
            break;
        int running = 0;
        bool undecided = false;
        for (qint64 pid : pids) {
            Handle& handle = m_handles[pid];
            undecided = undecided || handle.undecided;
            if (std::find(handle.groups.begin(), handle.groups.end(), int(group)) != handle.groups.end())
                continue;
            handle.groups.push_back(int(group));
            if (handle.fd >= 0)
                ++running;
        }
        m_running[size_t(group)] = running;
        m_undecided = m_undecided || undecided;
        // A group whose processes may still run, under IDs the watch could
        // not vouch for, waits for the next look rather than counting as ended.
        endedAlready = endedAlready || (running == 0 && !undecided);
        ++watched;
    }
    for (auto& [pid, handle] : held) {
        if (handle.fd < 0)
            continue;
        // A process watched until now that the look between checks did not
        // find may be ending: the kernel takes its program away before it
        // tells its end. Its handle stays a moment longer, and an end that
        // comes meanwhile is told. A check has seen it missing already.
        if (renewal == Renewal::BetweenChecks) {
            leave(pid, handle.fd);
            continue;
        }
        ::close(handle.fd);
    }
    // A group whose processes all ended between the snapshot and now gets
    // its check as if the ends had come a moment later.
    if (endedAlready)
        tellSoon();
    return watched;
}

void PidfdExitWatch::stop()
{
    closeAll();
    m_running.clear();
    m_settle.stop();
}

void PidfdExitWatch::closeAll()
{
    // Closing a pidfd takes it out of the epoll set too.
    for (auto& [pid, handle] : m_handles) {
        if (handle.fd >= 0)
            ::close(handle.fd);
    }
    m_handles.clear();
    m_open = 0;
    letGo();
}

void PidfdExitWatch::leave(qint64 pid, int fd)
{
    if (hasEnded(fd)) {
        ::close(fd);
        tellSoon();
        return;
    }
    if (const auto [it, added] = m_leaving.emplace(pid, fd); !added) {
        ::close(it->second);
        it->second = fd;
    }
    m_letGo.start();
}

void PidfdExitWatch::letGo()
{
    for (auto& [pid, fd] : m_leaving)
        ::close(fd);
    m_leaving.clear();
    m_letGo.stop();
}

void PidfdExitWatch::endsReady()
{
    // Woken by the kernel: every end it has is read, and told at once, once.
    readEnds();
    if (m_settle.isActive()) {
        m_settle.stop();
        Q_EMIT groupEnded();
    }
}

void PidfdExitWatch::readEnds()
{
    epoll_event events[64];
    for (;;) {
        const int count = ::epoll_wait(m_epoll, events, int(std::size(events)), 0);
        for (int i = 0; i < count; ++i) {
            const qint64 pid = qint64(events[i].data.u64);
            if (const auto handle = m_handles.find(pid);
                handle != m_handles.end() && handle->second.fd >= 0) {
                ended(handle->second);
            } else if (const auto leaving = m_leaving.find(pid); leaving != m_leaving.end()) {
                ::close(leaving->second);
                m_leaving.erase(leaving);
                tellSoon();
            }
        }
        if (count < int(std::size(events)))
            return;
    }
}

void PidfdExitWatch::ended(Handle& handle)
{
    if (handle.fd < 0)
        return;
    ::close(handle.fd);
    handle.fd = -1;
    --m_open;
    for (int group : handle.groups) {
        if (--m_running[size_t(group)] == 0)
            tellSoon();
    }
}

void PidfdExitWatch::tellSoon()
{
    if (!m_settle.isActive())
        m_settle.start();
}

std::unique_ptr<ProcessExitWatch> createProcessExitWatch(int cap)
{
    // A kernel before 5.3 has no pidfd_open (ENOSYS), and a sandbox may
    // forbid it (EPERM): the timed checks then do all the work.
    const int probe = pidfdOpen(::getpid());
    if (probe < 0)
        return std::make_unique<NoProcessExitWatch>();
    ::close(probe);
    const int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0)
        return std::make_unique<NoProcessExitWatch>();
    // Half the descriptors the program may open at most, so that the
    // handles never starve anything else of one. A soft limit below the
    // usual 1,024 is raised towards it: descriptors past 1,024 would break
    // any library still using select(), so no higher.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        if (limit.rlim_cur < 1024 && limit.rlim_max > limit.rlim_cur) {
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (limit.rlim_cur != RLIM_INFINITY)
            cap = std::min(cap, int(std::min<rlim_t>(limit.rlim_cur / 2, 1 << 20)));
    }
    return std::make_unique<PidfdExitWatch>(epollFd, cap, Settle);
}

} // namespace wardkeep
