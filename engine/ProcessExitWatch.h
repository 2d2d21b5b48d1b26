#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

namespace wardkeep {

// Tells, through the event loop, when the last process of a group has ended,
// so that a watch entry's check can run the moment its process dies instead
// of at the next timed tick. Each system has its own way of being told; a
// system without one gets a watch that watches nothing.
class ProcessExitWatch : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // False when this system cannot tell a process's end at all: every
    // entry keeps its timed checks alone.
    virtual bool canWatch() const = 0;

    // A mark of the present, taken before the snapshot whose process IDs are
    // handed to watch(): a process that started after it may hold a reused
    // ID and is not taken for the one the snapshot saw.
    virtual qint64 mark() const = 0;

    // Replaces whatever was watched by these groups of process IDs (one group
    // per watch entry, in the list's order), all seen by a snapshot taken
    // after seenAfter. Groups are taken whole, in order, while the handles
    // they need stay within the cap; the first that would pass it, and every
    // group after it, is left out, as is a group holding an ID of -1.
    // A group none of whose processes still runs counts as ended at once.
    // Returns how many groups are watched.
    virtual int watch(const QList<QList<qint64>>& groups, qint64 seenAfter) = 0;

    // Closes every handle: nothing is watched, and nothing more is told.
    virtual void stop() = 0;

    // How many processes are followed now.
    virtual int watchedProcesses() const = 0;

Q_SIGNALS:
    // The last process of one group or more has ended. Ends that come
    // together (a process group killed, or ends while the event loop was
    // busy) are told once.
    void groupEnded();
};

// Watches nothing: for systems that cannot tell a process's end.
class NoProcessExitWatch : public ProcessExitWatch
{
    Q_OBJECT

public:
    using ProcessExitWatch::ProcessExitWatch;

    bool canWatch() const override { return false; }
    qint64 mark() const override { return 0; }
    int watch(const QList<QList<qint64>>&, qint64) override { return 0; }
    void stop() override {}
    int watchedProcesses() const override { return 0; }
};

struct ProcessTable;

// Hands the watch, one group per entry, the processes that each "Not Found"
// entry of the list finds in the table, so that the end of an entry's last
// process is told at once; returns how many entries are watched.
int watchNotFoundEntries(ProcessExitWatch& watch, const QStringList& entries, const ProcessTable& processes,
                         qint64 seenAfter);

// The most handles one watch holds: a few hundred, well below the usual
// limit of 1,024 descriptors, leaving the rest to the program.
constexpr int DefaultExitWatchCap = 512;

// The watch for the system this program was built for, or one that watches
// nothing where the system refuses (an old kernel, a sandbox).
std::unique_ptr<ProcessExitWatch> createProcessExitWatch(int cap = DefaultExitWatchCap);

} // namespace wardkeep
