#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

#include <limits>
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
    // A mark every process started so far comes before: for processes this
    // program has just started itself, whose IDs nobody else can have taken.
    static constexpr qint64 StartedHere = std::numeric_limits<qint64>::max();

    // The processes of one watch entry, seen by a snapshot taken after
    // seenAfter.
    struct Group
    {
        QList<qint64> pids;
        qint64 seenAfter = 0;
    };

    // What a new watch replaces.
    enum class Renewal {
        // The watch of a check: the ends still to be told were seen by its
        // snapshot, and are not told again.
        AfterCheck,
        // A watch taken between checks: an end still to be told, and that of
        // a process watched until now, is told as it would have been.
        BetweenChecks,
    };

    // Replaces whatever was watched by these groups of process IDs (one group
    // per watch entry, in the list's order). Groups are taken whole, in
    // order, while the handles they need stay within the cap; the first that
    // would pass it, and every group after it, is left out, as is a group
    // holding an ID of -1. A group none of whose processes still runs counts
    // as ended at once. A process that started after its group's mark cannot
    // be told from a newcomer under the same ID: it is not watched, and
    // undecided() says a new snapshot should look again. Returns how many
    // groups are watched.
    virtual int watch(const QList<Group>& groups, Renewal renewal) = 0;
    int watch(const QList<QList<qint64>>& groups, qint64 seenAfter, Renewal renewal = Renewal::AfterCheck)
    {
        QList<Group> marked;
        marked.reserve(groups.size());
        for (const QList<qint64>& pids : groups)
            marked.append({pids, seenAfter});
        return watch(marked, renewal);
    }

    // Whether the last watch left processes out that it could not tell from
    // newcomers; a watch a clock tick later can.
    virtual bool undecided() const = 0;

    // Closes every handle: nothing is watched, and nothing more is told.
    virtual void stop() = 0;

    // How many processes are followed now.
    virtual int watchedProcesses() const = 0;

    // The most processes it follows at once.
    virtual int cap() const = 0;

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
    using ProcessExitWatch::watch;
    int watch(const QList<Group>&, Renewal) override { return 0; }
    bool undecided() const override { return false; }
    int cap() const override { return 0; }
    void stop() override {}
    int watchedProcesses() const override { return 0; }
};

struct ProcessTable;

// Hands the watch the groups given (processes started for entries that found
// none), then, one group per entry, the processes that each "Not Found" entry
// of the list finds in the table, as far as the watch's cap goes, so that the
// end of an entry's last process is told at once; returns how many groups
// are watched.
int watchNotFoundEntries(ProcessExitWatch& watch, const QStringList& entries, const ProcessTable& processes,
                         qint64 seenAfter,
                         ProcessExitWatch::Renewal renewal = ProcessExitWatch::Renewal::AfterCheck,
                         const QList<ProcessExitWatch::Group>& more = {});

// The most handles one watch holds: a few hundred, well below the usual
// limit of 1,024 descriptors, leaving the rest to the program.
constexpr int DefaultExitWatchCap = 512;

// The watch for the system this program was built for, or one that watches
// nothing where the system refuses (an old kernel, a sandbox).
std::unique_ptr<ProcessExitWatch> createProcessExitWatch(int cap = DefaultExitWatchCap);

} // namespace wardkeep
