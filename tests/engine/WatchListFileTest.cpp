#include "WatchListFile.h"
#include "ListGenerations.h"
#include "WatchList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace wardkeep;
using namespace Qt::StringLiterals;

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

// Everything in a directory, hidden names included.
QStringList entriesOf(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// What a symbolic link says, or an empty text when path is no link.
QString linkText(const QString& path)
{
    char text[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
    return length > 0 ? QFile::decodeName(QByteArray(text, length)) : QString();
}

unsigned modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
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
        EXPECT_EQ(entriesOf(dir.path()), QStringList{"Data.txt"});
    }
}

TEST(WatchListFile, ParsesEveryLine)
{
    const struct
    {
        QByteArray bytes;
        QStringList entries;
    } cases[] = {
        {"\r\n\r\n", {}},
        {"", {}},
        // A last line without a line end is a line all the same.
        {"b\r\na\r\nlast", {"b", "a", "last"}},
        // LF alone ends a line, as a Linux editor writes it; a lone CR does not.
        {"one\ntwo\n", {"one", "two"}},
        {"one\ntwo\r\nthree\rfour\r\n", {"one", "two", "three\rfour"}},
        {"end\r\r\nx\r", {"end\r", "x\r"}},
        // Blank and space-only lines go; other lines stay untrimmed.
        {"\r\n   \r\n  keep \r\n\n\t\r\n", {"  keep ", "\t"}},
        // UTF-8 where a line is valid UTF-8, Windows-1252 where it is not, line by line.
        {"caf\xc3\xa9\r\ncaf\xe9\r\n", {u"caf\u00e9"_s, u"caf\u00e9"_s}},
        {"\x80\x81\x8d\x8f\x90\x9d\x9f\xa0\xff",
         {u"\u20ac\u0081\u008d\u008f\u0090\u009d\u0178\u00a0\u00ff"_s}},
        // Cut short, an encoded surrogate, an overlong form: none is UTF-8.
        {"caf\xc3\nA\xed\xa0\x80\n\xc0\xaf", {u"caf\u00c3"_s, u"A\u00ed\u00a0\u20ac"_s, u"\u00c0\u00af"_s}},
        // A byte order mark stays a character, so it is written back as read.
        {"\xef\xbb\xbfx\n", {u"\ufeffx"_s}},
        {QByteArray("a\0b\n", 4), {QString::fromUtf8("a\0b", 3)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseWatchListBytes(c.bytes), c.entries) << c.bytes.toHex(' ').toStdString();
}

// Whatever bytes a list held, reading it, sorting it, writing it and reading it
// again gives the same entries, but for the first entry's leading spaces,
// which the file has always trimmed.
TEST(WatchListFile, AnyFileSurvivesReadWriteRead)
{
    static const QByteArray pieces[] = {"\r",
                                        "\n",
                                        "\r\n",
                                        " ",
                                        "  ",
                                        "a",
                                        "Z",
                                        "\t",
                                        QByteArray(1, '\0'),
                                        "\x80",
                                        "\x9d",
                                        "\xc3",
                                        "\xa9",
                                        "\xc3\xa9",
                                        "\xef\xbb\xbf",
                                        "\xed\xa0\x80",
                                        "\xf0\x9f\x98\x80",
                                        "\xff",
                                        " - Found "};
    QRandomGenerator random(20261217);
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes;
        const int length = random.bounded(0, 24);
        for (int i = 0; i < length; ++i)
            bytes += pieces[random.bounded(int(std::size(pieces)))];
        WatchList list;
        list.assign(parseWatchListBytes(bytes));
        QStringList expected = list.entries();
        if (!expected.isEmpty()) {
            QString& first = expected.first();
            qsizetype lead = 0;
            while (lead < first.size() && first[lead] == u' ')
                ++lead;
            first.remove(0, lead);
        }
        ASSERT_EQ(parseWatchListBytes(watchListFileBytes(list.entries())), expected)
            << bytes.toHex(' ').toStdString();
    }
}

TEST(WatchListFile, WriteThenReadGivesTheSameList)
{
    WatchList list;
    for (const char* name : {"Zed.bin", "alpha", "alpha", "ALPHA", " spaced ", "x -y"})
        ASSERT_FALSE(
            addWatchEntry(list, name, Condition::NotFound, MatchMode::Contains, " /Opt/Run  a b ").refusal);
    QTemporaryDir dir;
    ASSERT_FALSE(immediateWriter(dir.path()).write(list.entries()));
    WatchList loaded;
    const WatchListLoad load = loadWatchListFile(dir.path());
    EXPECT_FALSE(load.problem);
    loaded.assign(load.entries);
    // " spaced " sorts first, so its leading blank is the one thing lost
    // (and without it, it sorts elsewhere).
    QStringList expected = list.entries();
    ASSERT_TRUE(expected.first().startsWith(' '));
    expected.first().remove(0, 1);
    WatchList expectedList;
    expectedList.assign(expected);
    EXPECT_EQ(loaded.entries(), expectedList.entries());
}

TEST(WatchListFile, FailedWriteNamesTheStepAndLeavesNothingBehind)
{
    // The list lives where a synced folder is not mounted: nothing can be created.
    QTemporaryDir dir;
    WatchListWriter writer = immediateWriter(dir.path());
    ASSERT_TRUE(QFile::link(dir.filePath("unmounted/Data.txt"), writer.path()));
    const auto failure = writer.write({"new - Found  - Exact Match "});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, 13);
    EXPECT_EQ(failure->path, writer.path());
    EXPECT_FALSE(failure->description.isEmpty());

    // A link to something other than a file: that thing is left alone.
    QTemporaryDir fifoDir;
    const QString fifo = fifoDir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    WatchListWriter toFifo = immediateWriter(fifoDir.path());
    ASSERT_TRUE(QFile::link(fifo, toFifo.path()));
    const auto fifoFailure = toFifo.write({"new - Found  - Exact Match "});
    ASSERT_TRUE(fifoFailure);
    EXPECT_EQ(fifoFailure->step, 13);
    struct stat st;
    EXPECT_TRUE(::lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_EQ(entriesOf(fifoDir.path()), (QStringList{"Data.txt", "fifo"}));

    // Data.txt itself taken by a directory: the rename is refused at step 15.
    QTemporaryDir other;
    WatchListWriter blocked = immediateWriter(other.path());
    ASSERT_TRUE(QDir().mkdir(blocked.path()));
    const auto renameFailure = blocked.write({});
    ASSERT_TRUE(renameFailure);
    EXPECT_EQ(renameFailure->step, 15);
    EXPECT_EQ(entriesOf(other.path()), QStringList{"Data.txt"});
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
        // A write takes some milliseconds (most of it the fsync), twice that
        // under the sanitizers: the kills must spread over many writes.
        std::this_thread::sleep_for(std::chrono::microseconds(random->bounded(0, 50000)));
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

TEST(WatchListFile, LoadsOnlyARegularFileItCanReadWhole)
{
    QTemporaryDir dir;
    const QString path = watchListPath(dir.path());

    // A first start: nothing to protect.
    WatchListLoad load = loadWatchListFile(dir.path());
    EXPECT_TRUE(load.entries.isEmpty());
    EXPECT_FALSE(load.problem);
    // A link to a list that is not there yet is a first start too.
    ASSERT_TRUE(QFile::link(dir.filePath("synced/list.txt"), path));
    EXPECT_FALSE(loadWatchListFile(dir.path()).problem);
    ASSERT_TRUE(QFile::remove(path));

    const struct
    {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        // Opening a FIFO for reading would wait for a writer that never comes.
        {"fifo", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         "not a regular file"},
        // Endless: reading it whole would exhaust memory.
        {"zero", [&] { ASSERT_TRUE(QFile::link("/dev/zero", path)); }, "not a regular file"},
        {"directory", [&] { ASSERT_TRUE(QDir().mkdir(path)); }, "not a regular file"},
        {"huge",
         [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             ASSERT_TRUE(file.resize(MaxWatchListFileSize + 1));
         },
         "larger than 64 MiB"},
        {"loop", [&] { ASSERT_TRUE(QFile::link(path, path)); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        load = loadWatchListFile(dir.path());
        EXPECT_TRUE(load.entries.isEmpty());
        ASSERT_TRUE(load.problem);
        EXPECT_TRUE(load.problem->contains(path)) << load.problem->toStdString();
        EXPECT_TRUE(load.problem->contains(QString::fromLatin1(c.reason))) << load.problem->toStdString();
        EXPECT_TRUE(load.problem->contains("changes cannot be saved")) << load.problem->toStdString();
        QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
    }
}

TEST(WatchListFile, TooManyEntriesLoadsTheFirstAndSaysHowMany)
{
    QTemporaryDir dir;
    QByteArray bytes;
    const int count = WatchList::MaxEntries + 2;
    for (int i = 0; i < count; ++i)
        bytes += "p" + QByteArray::number(i) + ".bin - Found  - Exact Match \r\n";
    writeBytes(watchListPath(dir.path()), bytes);
    const WatchListLoad load = loadWatchListFile(dir.path());
    ASSERT_EQ(load.entries.size(), WatchList::MaxEntries);
    EXPECT_EQ(load.entries.first(), "p0.bin - Found  - Exact Match ");
    EXPECT_EQ(load.entries.last(),
              QStringLiteral("p%1.bin - Found  - Exact Match ").arg(WatchList::MaxEntries - 1));
    ASSERT_TRUE(load.problem);
    EXPECT_TRUE(load.problem->contains(QString::number(count))) << load.problem->toStdString();
    EXPECT_TRUE(load.problem->contains("only the first 32766")) << load.problem->toStdString();
    EXPECT_TRUE(load.problem->contains(watchListPath(dir.path())));
}

TEST(WatchListFile, ALinkMadeAtATemporaryNameIsNeverFollowed)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath("victim");
    writeBytes(victim, "precious");
    for (const char* name : {"Data.txt.tmp", ".Data.txt.tmp", "Data.tmp"})
        ASSERT_TRUE(QFile::link(victim, dir.filePath(name)));
    ASSERT_FALSE(immediateWriter(dir.path()).write({"a - Found  - Exact Match "}));
    EXPECT_EQ(readBytes(victim), "precious");
    EXPECT_EQ(readBytes(watchListPath(dir.path())), "a - Found  - Exact Match \r\n\r\n\r\n");
    EXPECT_TRUE(QFileInfo(dir.filePath("Data.txt.tmp")).isSymLink());
}

// Lists kept in a synced folder are linked from the program's: the link stays,
// its target gets the new list and keeps its permissions.
TEST(WatchListFile, ASymlinkedListStaysALink)
{
    const struct
    {
        const char* what;
        const char* link;  // Data.txt's link text, relative to the list's folder
        const char* extra; // a second link, from "synced/hop" to the target, or null
        bool targetExists;
    } cases[] = {
        {"relative", "../synced/list.txt", nullptr, true},
        {"absolute", nullptr, nullptr, true},
        {"two hops", "../synced/hop", "list.txt", true},
        {"not there yet", "../synced/list.txt", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        ASSERT_TRUE(QDir(root.path()).mkdir("program") && QDir(root.path()).mkdir("synced"));
        const QString program = root.filePath("program");
        const QString target = root.filePath("synced/list.txt");
        if (c.targetExists) {
            writeBytes(target, "old - Found  - Exact Match \r\n\r\n\r\n");
            ASSERT_TRUE(
                QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        }
        const QString link = c.link ? QString::fromLatin1(c.link) : target;
        ASSERT_EQ(::symlink(QFile::encodeName(link).constData(),
                            QFile::encodeName(watchListPath(program)).constData()),
                  0);
        if (c.extra) {
            ASSERT_EQ(::symlink(c.extra, QFile::encodeName(root.filePath("synced/hop")).constData()), 0);
        }

        ASSERT_FALSE(immediateWriter(program).write({"new - Found  - Exact Match "}));
        EXPECT_EQ(linkText(watchListPath(program)), link);
        EXPECT_EQ(readBytes(target), "new - Found  - Exact Match \r\n\r\n\r\n");
        if (c.targetExists) {
            EXPECT_EQ(modeOf(target), 0640u);
        }
        EXPECT_EQ(entriesOf(program), QStringList{"Data.txt"});
        EXPECT_EQ(entriesOf(root.filePath("synced")).filter(".tmp"), QStringList{});
        EXPECT_EQ(loadWatchListFile(program).entries, QStringList{"new - Found  - Exact Match "});
    }
}

// Two programs sharing one list directory, writing as fast as they can: every
// version a reader sees is one whole list, and no write ever fails.
TEST(WatchListFile, TwoWritersNeverLeaveATornOrMixedFile)
{
    QTemporaryDir dir;
    ASSERT_FALSE(immediateWriter(dir.path()).write(listOfGeneration(0)));
    QProcess writers[2];
    for (int i = 0; i < 2; ++i) {
        writers[i].start(WK_LISTWRITER, {dir.path(), QString::number(1 + i * 1000000)});
        ASSERT_TRUE(writers[i].waitForStarted());
        ASSERT_TRUE(writers[i].waitForReadyRead(30000)) << writers[i].readAllStandardError().toStdString();
    }
    std::set<int> generationsSeen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int reads = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const QByteArray bytes = readBytes(watchListPath(dir.path()));
        ++reads;
        bool ok = false;
        const int generation = bytes.mid(3, bytes.indexOf(' ') - 3).toInt(&ok);
        ASSERT_TRUE(bytes.startsWith("gen") && ok) << bytes.left(80).toStdString();
        ASSERT_EQ(bytes, watchListFileBytes(listOfGeneration(generation))) << "read " << reads;
        generationsSeen.insert(generation >= 1000000);
    }
    for (QProcess& writer : writers) {
        EXPECT_EQ(writer.state(), QProcess::Running) << writer.readAllStandardError().toStdString();
        writer.kill();
        writer.waitForFinished();
    }
    // Both writers got their lists in.
    EXPECT_EQ(generationsSeen.size(), 2u);
}

// A list that did not reach the disk must not replace one that did: with
// fsync failing, the write fails at its last step and the old file stays.
TEST(WatchListFile, AFailedSyncKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_FALSE(immediateWriter(dir.path()).write({"old - Found  - Exact Match "}));
    const QByteArray before = readBytes(watchListPath(dir.path()));

    QProcess writer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", WK_FSYNC_FAILS);
    // A sanitizer build wants its own runtime first; the shim only adds fsync.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    writer.setProcessEnvironment(env);
    writer.start(WK_LISTWRITER, {"--once", dir.path(), "new - Found  - Exact Match "});
    ASSERT_TRUE(writer.waitForFinished(30000));
    EXPECT_EQ(writer.exitCode(), 1) << writer.readAllStandardError().toStdString();
    EXPECT_EQ(writer.readAllStandardOutput().trimmed(), "step 15");
    EXPECT_EQ(readBytes(watchListPath(dir.path())), before);
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"Data.txt"});
}
