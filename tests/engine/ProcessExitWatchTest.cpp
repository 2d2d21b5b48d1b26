#include "engine/ProcessExitWatch.h"
#include "engine/ProcessSnapshot.h"
#include "engine/WatchEntry.h"
#include "tests/engine/RunningProbes.h"

#include "tests/base/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <memory>

using namespace wardkeep;

namespace {

// The system's watch against real processes, counting what it tells.
class ExitWatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_watch = createProcessExitWatch();
        ASSERT_TRUE(m_watch->canWatch()) << "this kernel has no pidfd_open";
        QObject::connect(m_watch.get(), &ProcessExitWatch::groupEnded, [this] { ++m_told; });
    }

    // A mark that every process started so far comes before: the start
    // times count whole clock ticks, so the mark must be in a later one.
    qint64 markAfterStarts() const
    {
        const qint64 now = m_watch->mark();
        QDeadlineTimer deadline(2000);
        qint64 later = now;
        while (later == now && !deadline.hasExpired())
            later = m_watch->mark();
        return later;
    }

    // Watches what each "Not Found" entry of the list finds in a fresh snapshot.
    int watchEntries(const QStringList& entries)
    {
        const qint64 seenAfter = markAfterStarts();
        ProcessTable table;
        EXPECT_TRUE(enumerateProcesses(systemProcessSource(), CommandLines::Skip, table));
        return watchNotFoundEntries(*m_watch, entries, table, seenAfter);
    }

    // Runs the event loop until something is told or the deadline passes,
    // then a little longer, so that a second notice would be seen too.
    int toldWithin(int milliseconds)
    {
        QDeadlineTimer deadline(milliseconds);
        while (m_told == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        spin(200);
        return m_told;
    }

    static void spin(int milliseconds)
    {
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    }

    static QString notFound(const QString& name)
    {
        return composeWatchEntry(name, Condition::NotFound, MatchMode::Exact, QString());
    }

    std::unique_ptr<ProcessExitWatch> m_watch;
    int m_told = 0;
};

} // namespace

TEST_F(ExitWatch, OneEndIsToldOnce)
{
    RunningProbes probes;
    ASSERT_TRUE(probes.start());
    ASSERT_EQ(watchEntries({notFound(probes.name())}), 1);
    EXPECT_EQ(m_watch->watchedProcesses(), 1);
    spin(100);
    EXPECT_EQ(m_told, 0) << "told while the process runs";

    probes.stop(0);
    EXPECT_EQ(toldWithin(5000), 1);
    EXPECT_EQ(m_watch->watchedProcesses(), 0);
}

TEST_F(ExitWatch, OnlyTheLastProcessOfAnEntryCounts)
{
    RunningProbes probes;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(probes.start());
    // A second entry sharing the processes, and one finding nothing, which
    // stays with the timed checks.
    ASSERT_EQ(watchEntries({notFound(probes.name()), notFound("wk-never-running-5c1d"),
                            composeWatchEntry(probes.name().left(10), Condition::NotFound,
                                              MatchMode::Contains, QString())}),
              2);
    EXPECT_EQ(m_watch->watchedProcesses(), 10);
    for (size_t i = 0; i < 9; ++i) {
        probes.stop(i);
        spin(20);
    }
    spin(100);
    EXPECT_EQ(m_told, 0) << "told before the last process ended";
    EXPECT_EQ(m_watch->watchedProcesses(), 1);
    probes.stop(9);
    EXPECT_EQ(toldWithin(5000), 1);
}

TEST_F(ExitWatch, EndsThatComeTogetherAreToldOnce)
{
    RunningProbes first;
    RunningProbes second;
    RunningProbes third;
    for (RunningProbes* probes : {&first, &second, &third}) {
        ASSERT_TRUE(probes->start());
        ASSERT_TRUE(probes->start());
    }
    ASSERT_EQ(watchEntries({notFound(first.name()), notFound(second.name()), notFound(third.name())}), 3);
    // All end before the event loop runs again, as they do while a check
    // waits in a message box, or when a process group is killed.
    for (RunningProbes* probes : {&first, &second, &third})
        probes->stopAll();
    EXPECT_EQ(toldWithin(5000), 1);
    EXPECT_EQ(m_watch->watchedProcesses(), 0);
}

TEST_F(ExitWatch, AProcessGoneBeforeItIsWatchedIsAnEndAtOnce)
{
    RunningProbes probes;
    ASSERT_TRUE(probes.start());
    ASSERT_TRUE(probes.start());
    const qint64 seenAfter = markAfterStarts();
    const QList<qint64> pids = probes.pids();
    // Ended between the snapshot and the watch: its ID is free, or taken.
    probes.stop(0);
    EXPECT_EQ(m_watch->watch({{pids[0]}}, seenAfter), 1);
    EXPECT_EQ(m_watch->watchedProcesses(), 0);
    EXPECT_EQ(toldWithin(5000), 1);

    // Started after the mark: the process a snapshot after the mark saw, or
    // a newcomer under its ID. Neither watched nor taken for an end, it asks
    // for a later look, which takes it.
    m_told = 0;
    const qint64 before = m_watch->mark();
    ASSERT_TRUE(probes.start());
    EXPECT_EQ(m_watch->watch({{probes.pids()[2]}}, before), 1);
    EXPECT_EQ(m_watch->watchedProcesses(), 0);
    EXPECT_TRUE(m_watch->undecided());
    EXPECT_EQ(toldWithin(300), 0);
    EXPECT_EQ(m_watch->watch({{probes.pids()[2]}}, markAfterStarts()), 1);
    EXPECT_FALSE(m_watch->undecided());
    EXPECT_EQ(m_watch->watchedProcesses(), 1);
    // Our own program's process needs no mark: nobody else has its ID.
    EXPECT_EQ(m_watch->watch({{{probes.pids()[2]}, ProcessExitWatch::StartedHere}},
                             ProcessExitWatch::Renewal::AfterCheck),
              1);
    EXPECT_EQ(m_watch->watchedProcesses(), 1);
    probes.stop(2);
    EXPECT_EQ(toldWithin(5000), 1);

    // The one that still runs and was there before the mark is followed.
    m_told = 0;
    EXPECT_EQ(m_watch->watch({{pids[1]}}, seenAfter), 1);
    EXPECT_EQ(m_watch->watchedProcesses(), 1);
    spin(100);
    EXPECT_EQ(m_told, 0);

    // Watched again by the next check, which saw it just before it ended:
    // the handle it keeps still tells the end that came in between.
    probes.stop(1);
    EXPECT_EQ(m_watch->watch({{pids[1]}}, seenAfter), 1);
    EXPECT_EQ(toldWithin(5000), 1);
    EXPECT_EQ(m_watch->watchedProcesses(), 0);
}

TEST_F(ExitWatch, AWatchBetweenChecksKeepsTheEndsToBeTold)
{
    RunningProbes first;
    RunningProbes second;
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    const qint64 seenAfter = markAfterStarts();
    ASSERT_EQ(m_watch->watch({{first.pids()[0]}, {second.pids()[0]}}, seenAfter), 2);
    // The first ends; a look between checks that no longer finds it takes
    // its handle away, but its end is told all the same, once.
    first.stop(0);
    EXPECT_EQ(m_watch->watch({{second.pids()[0]}}, seenAfter, ProcessExitWatch::Renewal::BetweenChecks), 1);
    EXPECT_EQ(toldWithin(5000), 1);
    EXPECT_EQ(m_watch->watchedProcesses(), 1);
    // One the look did not find though it still runs (it was ending, and
    // the kernel had taken its program away already) is listened to a
    // moment longer: its end is told when it comes.
    m_told = 0;
    EXPECT_EQ(m_watch->watch(QList<QList<qint64>>{}, seenAfter, ProcessExitWatch::Renewal::BetweenChecks), 0);
    EXPECT_EQ(m_watch->watchedProcesses(), 0);
    second.stop(0);
    EXPECT_EQ(toldWithin(5000), 1);
    // A check's own watch drops the ends its snapshot saw: here one a look
    // read a moment before, whose notice still waits for the event loop.
    ASSERT_TRUE(second.start());
    ASSERT_EQ(m_watch->watch({{second.pids()[1]}}, markAfterStarts()), 1);
    m_told = 0;
    second.stop(1);
    EXPECT_EQ(m_watch->watch(QList<QList<qint64>>{}, seenAfter, ProcessExitWatch::Renewal::BetweenChecks), 0);
    EXPECT_EQ(m_watch->watch(QList<QList<qint64>>{}, seenAfter), 0);
    EXPECT_EQ(toldWithin(300), 0);
}

TEST_F(ExitWatch, ACapLeavesLaterEntriesToTheTimedChecks)
{
    m_watch = createProcessExitWatch(3);
    QObject::connect(m_watch.get(), &ProcessExitWatch::groupEnded, [this] { ++m_told; });
    RunningProbes probes;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(probes.start());
    const QList<qint64> pids = probes.pids();
    const qint64 seenAfter = markAfterStarts();
    // The second group would need a fourth handle: it and all after it are left out.
    EXPECT_EQ(m_watch->watch({{pids[0], pids[1]}, {pids[2], pids[3]}, {pids[2]}}, seenAfter), 1);
    EXPECT_EQ(m_watch->watchedProcesses(), 2);
    // A process shared with a watched group costs no handle; a group with
    // an unknown ID is left out, and the rest go on.
    EXPECT_EQ(m_watch->watch({{pids[0], pids[1]}, {-1}, {pids[1]}, {pids[2]}}, seenAfter), 3);
    EXPECT_EQ(m_watch->watchedProcesses(), 3);
    probes.stop(2);
    EXPECT_EQ(toldWithin(5000), 1);

    // Off closes every handle: nothing more is told.
    m_told = 0;
    m_watch->stop();
    EXPECT_EQ(m_watch->watchedProcesses(), 0);
    probes.stopAll();
    spin(200);
    EXPECT_EQ(m_told, 0);
}

// Without pidfd_open (a kernel before 5.3, or a sandbox that forbids it) the
// system's watch is one that watches nothing.
TEST(ExitWatchFallback, NoPidfdOpenMeansNoWatch)
{
    const struct
    {
        const char* error;
        const char* said;
    } cases[] = {
        {"ENOSYS", "can watch: no, watched: 0\n"},
        {"EPERM", "can watch: no, watched: 0\n"},
        {"none", "can watch: yes, watched: 1\n"},
    };
    for (const auto& c : cases) {
        QProcess helper;
        helper.start(QStringLiteral(WK_EXITWATCH), {QString::fromLatin1(c.error)});
        ASSERT_TRUE(helper.waitForFinished(30000)) << c.error;
        EXPECT_EQ(helper.exitCode(), 0) << c.error << helper.readAllStandardError().toStdString();
        EXPECT_EQ(helper.readAllStandardOutput().toStdString(), c.said) << c.error;
    }
}
