#include "WatchListFile.h"
#include "ListGenerations.h"
#include "WatchList.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <thread>

using namespace wardkeep;

namespace {

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

WatchListWriter immediateWriter(const QString& dir)
{
    return WatchListWriter(dir, {});
}

} // namespace

TEST(WatchListFile, WritesTheExactBytes)
{
    const struct
    {
        QStringList entries;
        QByteArray bytes;
    } cases[] = {
        {{}, "\r\n\r\n"},
        {{"a - Found  - Exact Match ", "b - Not Found  - Contains  - /opt/B x"},
         "a - Found  - Exact Match \r\nb - Not Found  - Contains  - /opt/B x\r\n\r\n\r\n"},
        // Only the first entry loses its leading blanks; the others keep theirs.
        {{"   lead - Found  - Contains ", "  second - Found  - Contains "},
         "lead - Found  - Contains \r\n  second - Found  - Contains \r\n\r\n\r\n"},
        {{QString::fromUtf8("café.bin - Found  - Exact Match ")},
         "caf\xc3\xa9.bin - Found  - Exact Match \r\n\r\n\r\n"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        ASSERT_FALSE(immediateWriter(dir.path()).write(c.entries));
        EXPECT_EQ(readBytes(watchListPath(dir.path())), c.bytes);
        EXPECT_FALSE(QFile::exists(watchListPath(dir.path()) + ".tmp"));
    }
}

TEST(WatchListFile, ReadsPiecesBetweenCrLfAndSortsThem)
{
    const struct
    {
        QByteArray bytes;
        QStringList sorted;
    } cases[] = {
        {"\r\n\r\n", {}},
        // Without a final CR LF the last line is not a finished line.
        {"b\r\na\r\nlost", {"a", "b"}},
        // Blank and space-only lines go; other lines stay untrimmed.
        {"\r\n   \r\n  keep \r\n\r\nx\r\n", {"  keep ", "x"}},
        // A lone LF or CR stays inside its line.
        {"one\ntwo\r\nthree\rfour\r\n", {"one\ntwo", "three\rfour"}},
        // Unsorted, and equal but for case: both kept, in file order.
        {"zeta\r\nBeta\r\nalpha\r\nbeta\r\n\r\n\r\n", {"alpha", "Beta", "beta", "zeta"}},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        writeBytes(watchListPath(dir.path()), c.bytes);
        WatchList list;
        list.assign(readWatchListFile(dir.path()));
        EXPECT_EQ(list.entries(), c.sorted) << c.bytes.toStdString();
    }
    QTemporaryDir empty;
    EXPECT_TRUE(readWatchListFile(empty.path()).isEmpty());
}

TEST(WatchListFile, WriteThenReadGivesTheSameList)
{
    WatchList list;
    for (const char* name : {"Zed.bin", "alpha", "alpha", "ALPHA", " spaced ", "x - y"})
        ASSERT_FALSE(
            addWatchEntry(list, name, Condition::NotFound, MatchMode::Contains, " /Opt/Run  a b ").refusal);
    QTemporaryDir dir;
    ASSERT_FALSE(immediateWriter(dir.path()).write(list.entries()));
    WatchList loaded;
    loaded.assign(readWatchListFile(dir.path()));
    // " spaced " sorts first, so its leading blank is the one thing lost
    // (and without it, it sorts elsewhere).
    QStringList expected = list.entries();
    ASSERT_TRUE(expected.first().startsWith(' '));
    expected.first().remove(0, 1);
    WatchList expectedList;
    expectedList.assign(expected);
    EXPECT_EQ(loaded.entries(), expectedList.entries());
}

TEST(WatchListFile, FailedWriteKeepsThePreviousFileAndNamesTheStep)
{
    QTemporaryDir dir;
    WatchListWriter writer = immediateWriter(dir.path());
    ASSERT_FALSE(writer.write({"old - Found  - Exact Match "}));
    const QByteArray before = readBytes(writer.path());

    // Root ignores permission bits, so block the writer's temporary name instead.
    ASSERT_TRUE(QDir().mkdir(writer.temporaryPath()));
    const auto failure = writer.write({"new - Found  - Exact Match "});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, 13);
    EXPECT_EQ(failure->path, writer.path());
    EXPECT_FALSE(failure->description.isEmpty());
    EXPECT_EQ(readBytes(writer.path()), before);

    // Data.txt itself taken by a directory: the rename is refused at step 15.
    QTemporaryDir other;
    WatchListWriter blocked = immediateWriter(other.path());
    ASSERT_TRUE(QDir().mkdir(blocked.path()));
    const auto renameFailure = blocked.write({});
    ASSERT_TRUE(renameFailure);
    EXPECT_EQ(renameFailure->step, 15);
    EXPECT_FALSE(QFile::exists(blocked.temporaryPath()));
}

TEST(WatchListFile, AWriteDuringTheWaitLeavesTheLastChange)
{
    QTemporaryDir dir;
    int waits = 0;
    WatchListWriter* self = nullptr;
    // The first write's wait runs the event loop; a second change arrives then.
    WatchListWriter writer(dir.path(), [&] {
        if (++waits == 1) {
            QTimer::singleShot(10, [&] { EXPECT_FALSE(self->write({"second - Found  - Contains "})); });
        }
        WatchListWriter::eventLoopWait(std::chrono::milliseconds(50))();
    });
    self = &writer;
    EXPECT_FALSE(writer.write({"first - Found  - Contains "}));
    EXPECT_EQ(waits, 2);
    EXPECT_EQ(readBytes(writer.path()), "second - Found  - Contains \r\n\r\n\r\n");
}

TEST(WatchListFile, AKilledWriterNeverLeavesAPartialList)
{
    QTemporaryDir dir;
    ASSERT_FALSE(immediateWriter(dir.path()).write(listOfGeneration(0)));
    auto* random = QRandomGenerator::global();
    std::set<int> generationsSeen;
    for (int round = 0; round < 120; ++round) {
        QProcess writer;
        writer.start(WK_LISTWRITER, {dir.path()});
        ASSERT_TRUE(writer.waitForStarted());
        ASSERT_TRUE(writer.waitForReadyRead(30000)) << writer.readAllStandardError().toStdString();
        std::this_thread::sleep_for(std::chrono::microseconds(random->bounded(0, 20000)));
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished());
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit) << writer.readAllStandardError().toStdString();

        const QByteArray bytes = readBytes(watchListPath(dir.path()));
        const QByteArray first = bytes.left(bytes.indexOf(' '));
        ASSERT_TRUE(first.startsWith("gen")) << bytes.left(80).toStdString();
        bool ok = false;
        const int generation = first.mid(3).toInt(&ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(bytes, watchListFileBytes(listOfGeneration(generation))) << "round " << round;
        generationsSeen.insert(generation);
    }
    // The kills landed at many different points of the loop.
    EXPECT_GT(generationsSeen.size(), 10u);
}
