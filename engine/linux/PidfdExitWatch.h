#pragma once

#include "engine/ProcessExitWatch.h"

#include <QTimer>

#include <chrono>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

namespace wardkeep {

// One pidfd per watched process, all in one epoll descriptor that the event
// loop watches: the kernel wakes us when a process ends, and nothing runs
// between ends. Processes shared by several groups hold one handle.
class PidfdExitWatch : public ProcessExitWatch
{
    Q_OBJECT

public:
    // Takes the epoll descriptor. Ends that come within settle of the first
    // one are told together.
    PidfdExitWatch(int epollFd, int cap, std::chrono::milliseconds settle);
    ~PidfdExitWatch() override;

    bool canWatch() const override { return true; }
    qint64 mark() const override;
    using ProcessExitWatch::watch;
    int watch(const QList<Group>& groups, Renewal renewal) override;
    bool undecided() const override { return m_undecided; }
    void stop() override;
    int watchedProcesses() const override { return m_open; }
    int cap() const override { return m_cap; }

private:
    struct Handle
    {
        // -1 once the process has ended, or when it was not taken.
        int fd = -1;
        // Not taken: it may not be the process its group's snapshot saw.
        bool undecided = false;
        std::vector<int> groups;
    };

    // A pidfd for the process the snapshot saw under pid, or -1 when that
    // process has ended; -2 when no more descriptors can be had; -3 when a
    // process runs under the ID that started after the mark, and may or may
    // not be the one the snapshot saw.
    int openSeen(qint64 pid, qint64 seenAfter) const;
    void closeAll();
    void endsReady();
    void readEnds();
    // Keeps listening a moment to a process no longer watched.
    void leave(qint64 pid, int fd);
    void letGo();
    void ended(Handle& handle);
    void tellSoon();

    int m_epoll;
    int m_cap;
    QSocketNotifier* m_notifier;
    QTimer m_settle;
    // By process ID, which is also what the epoll set hands back.
    std::unordered_map<qint64, Handle> m_handles;
    // Pidfds of processes a look between checks no longer found, by ID.
    std::unordered_map<qint64, int> m_leaving;
    QTimer m_letGo;
    // For each group, how many of its processes still run.
    std::vector<int> m_running;
    int m_open = 0;
    bool m_undecided = false;
};

} // namespace wardkeep
