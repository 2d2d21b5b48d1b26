#include "engine/WatchListFile.h"
#include "base/SystemError.h"
#include "engine/DirectoryLock.h"
#include "engine/WatchList.h"
#include "engine/WatchListFollower.h"
#include "engine/WatchListSync.h"
#include "tests/engine/ListGenerations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include "tests/base/QtPrinters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/file.h>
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

QString entry(const char* name)
{
    return QString::fromLatin1(name) + " - Found  - Exact Match "_L1;
}

// The list in the file, sorted as the window sorts it.
QStringList sortedEntries(const QStringList& entries)
{
    WatchList list;
    list.assign(entries);
    return list.entries();
}

// Another program's write: a new file renamed into place.
void replaceList(const QString& dir, const QStringList& entries)
{
    ASSERT_FALSE(immediateWriter(dir).write(entries));
}

// A user's editor saving in place: same file, new contents.
void appendToList(const QString& dir, const QByteArray& line)
{
    QFile file(watchListPath(dir));
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(line), line.size());
}

// Runs the event loop until done() holds or the deadline passes.
bool eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Holds the lock writers of a folder's list take, as another copy of ours would.
class ForeignLock
{
public:
    explicit ForeignLock(const QString& dir)
        : m_fd(::open(DirectoryLock::lockPath(QFile::encodeName(dir)).constData(), O_RDWR | O_CREAT | O_CLOEXEC,
                      0600))
    {
        EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0);
    }
    ~ForeignLock() { release(); }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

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
        {"directory", [&] { ASSERT_TRUE(QDir().mkdir(path)); }, "it is a folder, not a file"},
        {"huge",
         [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             ASSERT_TRUE(file.resize(MaxWatchListFileSize + 1));
         },
         "more than the 67108864 it may have"},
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

// Some network and FUSE mounts offer no locks: the list is written there
// unlocked, as before, rather than never.
TEST(WatchListFile, AFileSystemWithoutLocksIsStillWritten)
{
    QTemporaryDir dir;
    QProcess writer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", WK_FLOCK_UNSUPPORTED);
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    writer.setProcessEnvironment(env);
    writer.start(WK_LISTWRITER, {"--once", dir.path(), "new - Found  - Exact Match "});
    ASSERT_TRUE(writer.waitForFinished(30000));
    EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    EXPECT_EQ(readBytes(watchListPath(dir.path())), "new - Found  - Exact Match \r\n\r\n\r\n");
}

// A writer that finds a file already at its temporary name (left by anyone,
// or planted as a hard link to another file) takes another name: what is
// there is neither reused nor emptied, and the list is written all the same.
TEST(WatchListFile, AFileAtTheTemporaryNameIsNeverReused)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath("victim");
    writeBytes(victim, "precious");
    writeBytes(dir.filePath("Data.txt.planted.tmp"), "someone's");
    ASSERT_EQ(::link(QFile::encodeName(victim).constData(),
                     QFile::encodeName(dir.filePath("Data.txt.linked.tmp")).constData()),
              0);
    WatchListWriter writer = immediateWriter(dir.path());
    QList<QByteArray> names = {"planted", "linked", "fresh"};
    writer.setTemporaryNameSource([&] { return names.isEmpty() ? QByteArray("spare") : names.takeFirst(); });

    ASSERT_FALSE(writer.write({entry("a")}));
    EXPECT_TRUE(names.isEmpty());
    EXPECT_EQ(readBytes(victim), "precious");
    EXPECT_EQ(readBytes(dir.filePath("Data.txt.planted.tmp")), "someone's");
    EXPECT_EQ(readBytes(watchListPath(dir.path())), watchListFileBytes({entry("a")}));
    EXPECT_EQ(entriesOf(dir.path()),
              (QStringList{"Data.txt", "Data.txt.linked.tmp", "Data.txt.planted.tmp", "victim"}));
}

// Whoever changed the list since we last read or wrote it (a second copy, an
// editor, a sync tool), a save puts our unwritten changes, in order, on top of
// what the file holds now.
TEST(WatchListSync, MergesOurChangesIntoAFileChangedUnderUs)
{
    const struct
    {
        const char* what;
        QStringList start;
        std::function<void(WatchListSync&)> ours;
        std::function<void(const QString&)> theirs;
        QStringList expected;
    } cases[] = {
        {"added through a rename",
         {entry("b")},
         [](WatchListSync& list) { list.add("a", Condition::Found, MatchMode::Exact, {}); },
         [](const QString& dir) {
             replaceList(dir, {entry("b"), entry("c")});
         },
         {entry("a"), entry("b"), entry("c")}},
        {"appended in place, without a line end",
         {entry("b")},
         [](WatchListSync& list) { list.add("a", Condition::Found, MatchMode::Exact, {}); },
         [](const QString& dir) { appendToList(dir, "hand.bin - Found  - Contains "); },
         {entry("a"), entry("b"), "hand.bin - Found  - Contains "_L1}},
        {"we remove what they removed already",
         {entry("a"), entry("b")},
         [](WatchListSync& list) { list.remove(0); },
         [](const QString& dir) {
             replaceList(dir, {entry("b"), entry("c")});
         },
         {entry("b"), entry("c")}},
        {"a remove takes one of two equal entries",
         {entry("a")},
         [](WatchListSync& list) { list.remove(0); },
         [](const QString& dir) {
             replaceList(dir, {entry("a"), entry("a"), entry("z")});
         },
         {entry("a"), entry("z")}},
        {"changes apply in order",
         {entry("m")},
         [](WatchListSync& list) {
             list.add("a", Condition::Found, MatchMode::Exact, {});
             list.remove(0);
             list.add("b", Condition::Found, MatchMode::Exact, {});
         },
         [](const QString& dir) {
             replaceList(dir, {entry("a"), entry("x")});
         },
         {entry("a"), entry("b"), entry("x")}},
        {"emptied by them",
         {entry("a"), entry("b")},
         [](WatchListSync& list) { list.add("c", Condition::Found, MatchMode::Exact, {}); },
         [](const QString& dir) { replaceList(dir, {}); },
         {entry("c")}},
        // Same inode, same size: the modification time alone, to the
        // nanosecond, tells the versions apart.
        {"rewritten in place at the same size",
         {entry("a")},
         [](WatchListSync& list) { list.add("b", Condition::Found, MatchMode::Exact, {}); },
         [](const QString& dir) {
             const QString path = watchListPath(dir);
             struct stat before;
             ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_EQ(file.write("z"), 1);
             file.close();
             timespec times[2] = {before.st_atim, before.st_mtim};
             times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
         },
         {entry("b"), entry("z")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        replaceList(dir.path(), c.start);
        WatchListSync list(dir.path(), {});
        ASSERT_FALSE(list.load().problem);
        c.ours(list);
        c.theirs(dir.path());
        const WatchListSync::Outcome outcome = list.save();
        EXPECT_FALSE(outcome.failure);
        EXPECT_FALSE(outcome.problem);
        EXPECT_TRUE(outcome.reloaded);
        EXPECT_EQ(list.list().entries(), sortedEntries(c.expected));
        EXPECT_EQ(readBytes(watchListPath(dir.path())), watchListFileBytes(sortedEntries(c.expected)));
        EXPECT_EQ(entriesOf(dir.path()), QStringList{"Data.txt"});
    }
}

// A second add during the first one's pause writes both, merged with what
// another program wrote meanwhile; the first save then has nothing left to do.
TEST(WatchListSync, AnAddDuringThePauseWritesBoth)
{
    QTemporaryDir dir;
    replaceList(dir.path(), {entry("m")});
    int waits = 0;
    WatchListSync* self = nullptr;
    WatchListSync list(dir.path(), [&] {
        if (++waits == 1) {
            QTimer::singleShot(10, [&] {
                replaceList(dir.path(), {entry("m"), entry("theirs")});
                ASSERT_FALSE(self->add("second", Condition::Found, MatchMode::Exact, {}).refusal);
                EXPECT_TRUE(self->save().reloaded);
            });
        }
        WatchListWriter::eventLoopWait(std::chrono::milliseconds(50))();
    });
    self = &list;
    ASSERT_FALSE(list.load().problem);
    ASSERT_FALSE(list.add("first", Condition::Found, MatchMode::Exact, {}).refusal);
    const WatchListSync::Outcome first = list.save();
    EXPECT_FALSE(first.failure || first.problem || first.reloaded);
    EXPECT_EQ(waits, 2);
    const QStringList expected =
        sortedEntries({entry("first"), entry("m"), entry("second"), entry("theirs")});
    EXPECT_EQ(list.list().entries(), expected);
    EXPECT_EQ(readBytes(watchListPath(dir.path())), watchListFileBytes(expected));
}

// Our add that no longer fits a list filled up meanwhile is counted, for the
// window to say so; the list stays within its limit.
TEST(WatchListSync, AnAddThatNoLongerFitsIsCounted)
{
    QTemporaryDir dir;
    QStringList nearlyFull;
    for (int i = 0; i < WatchList::MaxEntries - 1; ++i)
        nearlyFull.append(QStringLiteral("p%1.bin - Found  - Exact Match ").arg(i));
    replaceList(dir.path(), nearlyFull);
    WatchListSync list(dir.path(), {});
    ASSERT_FALSE(list.load().problem);
    ASSERT_FALSE(list.add("ours", Condition::Found, MatchMode::Exact, {}).refusal);
    replaceList(dir.path(), nearlyFull + QStringList{entry("theirs")});
    const WatchListSync::Outcome outcome = list.save();
    EXPECT_FALSE(outcome.failure || outcome.problem);
    EXPECT_EQ(outcome.dropped, 1);
    EXPECT_EQ(list.list().count(), WatchList::MaxEntries);
    EXPECT_FALSE(list.list().entries().contains(entry("ours")));
    EXPECT_EQ(loadWatchListFile(dir.path()).entries.size(), WatchList::MaxEntries);
}

// Writers of one list take turns on its folder (the link's target folder for
// a linked list). A writer that cannot have the lock gives up within its
// timeout, with the system's words, keeps its change, and writes it, merged,
// once the lock is free.
TEST(WatchListSync, ALockedListFailsInTimeAndKeepsTheChange)
{
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "plain");
        QTemporaryDir root;
        ASSERT_TRUE(QDir(root.path()).mkdir("program") && QDir(root.path()).mkdir("synced"));
        const QString program = root.filePath("program");
        QString listFolder = program;
        if (linked) {
            listFolder = root.filePath("synced");
            ASSERT_TRUE(QFile::link(root.filePath("synced/Data.txt"), watchListPath(program)));
        }
        replaceList(program, {entry("b")});
        const QByteArray before = readBytes(watchListPath(program));
        WatchListSync list(program, {});
        list.writer().setLockTimeout(std::chrono::milliseconds(200));
        ASSERT_FALSE(list.load().problem);
        ASSERT_FALSE(list.add("a", Condition::Found, MatchMode::Exact, {}).refusal);

        ForeignLock other(listFolder);
        const WatchListSync::Outcome locked = list.save();
        ASSERT_TRUE(locked.failure);
        EXPECT_EQ(locked.failure->description, errnoText(EWOULDBLOCK));
        EXPECT_EQ(locked.failure->path, watchListPath(program));
        EXPECT_EQ(locked.failure->step, 13);
        EXPECT_EQ(readBytes(watchListPath(program)), before);

        // The holder wrote meanwhile; our change still goes in on top of its.
        appendToList(program, "c - Found  - Exact Match \r\n");
        other.release();
        EXPECT_FALSE(list.save().failure);
        EXPECT_EQ(readBytes(watchListPath(program)),
                  watchListFileBytes({entry("a"), entry("b"), entry("c")}));
        // The lock adds no file of its own to the user's folders.
        EXPECT_EQ(entriesOf(listFolder), QStringList{"Data.txt"});
    }
}

// While idle the list follows the file, but never its own writes. A file that
// is deleted leaves the list as shown, and the next change writes it back.
TEST(WatchListSync, FollowsTheFileButNotItsOwnWrites)
{
    QTemporaryDir dir;
    replaceList(dir.path(), {entry("a")});
    WatchListSync list(dir.path(), {});
    ASSERT_FALSE(list.load().problem);
    EXPECT_FALSE(list.follow().reloaded);

    ASSERT_FALSE(list.add("b", Condition::Found, MatchMode::Exact, {}).refusal);
    ASSERT_FALSE(list.save().failure);
    EXPECT_FALSE(list.follow().reloaded);

    replaceList(dir.path(), {entry("c")});
    EXPECT_TRUE(list.follow().reloaded);
    EXPECT_EQ(list.list().entries(), QStringList{entry("c")});
    EXPECT_FALSE(list.follow().reloaded);

    appendToList(dir.path(), "d - Found  - Exact Match \r\n");
    EXPECT_TRUE(list.follow().reloaded);
    EXPECT_EQ(list.list().entries(), (QStringList{entry("c"), entry("d")}));

    // A change not yet written stays on top of what the file says now.
    ASSERT_FALSE(list.add("e", Condition::Found, MatchMode::Exact, {}).refusal);
    replaceList(dir.path(), {entry("f")});
    EXPECT_TRUE(list.follow().reloaded);
    EXPECT_EQ(list.list().entries(), (QStringList{entry("e"), entry("f")}));
    ASSERT_FALSE(list.save().failure);
    EXPECT_EQ(readBytes(watchListPath(dir.path())), watchListFileBytes({entry("e"), entry("f")}));

    ASSERT_TRUE(QFile::remove(watchListPath(dir.path())));
    const WatchListSync::Outcome gone = list.follow();
    EXPECT_FALSE(gone.reloaded || gone.problem);
    EXPECT_EQ(list.list().entries(), (QStringList{entry("e"), entry("f")}));
    ASSERT_FALSE(list.add("g", Condition::Found, MatchMode::Exact, {}).refusal);
    ASSERT_FALSE(list.save().failure);
    EXPECT_EQ(readBytes(watchListPath(dir.path())), watchListFileBytes({entry("e"), entry("f"), entry("g")}));

    // Made anew by someone else after that: followed again.
    ASSERT_TRUE(QFile::remove(watchListPath(dir.path())));
    EXPECT_FALSE(list.follow().reloaded);
    replaceList(dir.path(), {entry("h")});
    EXPECT_TRUE(list.follow().reloaded);
    EXPECT_EQ(list.list().entries(), QStringList{entry("h")});
}

// A file that can no longer be read whole after a change is protected as at
// start-up: the same message, once, and no write from then on.
TEST(WatchListSync, AFileNoLongerReadableWholeIsProtected)
{
    const struct
    {
        const char* what;
        std::function<void(const QString&)> make;
    } cases[] = {
        {"fifo",
         [](const QString& path) {
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         }},
        {"directory",
         [](const QString& path) {
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QDir().mkdir(path));
         }},
        {"huge",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(file.resize(MaxWatchListFileSize + 1));
         }},
        {"too many entries",
         [](const QString& path) {
             QByteArray bytes;
             for (int i = 0; i < WatchList::MaxEntries + 1; ++i)
                 bytes += "p" + QByteArray::number(i) + ".bin - Found  - Exact Match \r\n";
             writeBytes(path, bytes);
         }},
    };
    for (const bool atSave : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (atSave ? ", found by a save" : ", found by a look"));
            QTemporaryDir dir;
            const QString path = watchListPath(dir.path());
            replaceList(dir.path(), {entry("a")});
            WatchListSync list(dir.path(), {});
            ASSERT_FALSE(list.load().problem);
            ASSERT_FALSE(list.add("b", Condition::Found, MatchMode::Exact, {}).refusal);
            const QStringList watched = list.list().entries();
            c.make(path);
            const std::optional<QString> message = readWatchListFile(dir.path()).problemWhenChanged;
            ASSERT_TRUE(message);
            EXPECT_TRUE(message->contains(QStringLiteral("goes on watching the list as it was")));

            // The list goes on being watched as it was, with the change made
            // here, never as the part of the file that could be read.
            const WatchListSync::Outcome outcome = atSave ? list.save() : list.follow();
            EXPECT_EQ(outcome.problem, message);
            EXPECT_FALSE(outcome.failure);
            EXPECT_FALSE(outcome.reloaded);
            EXPECT_EQ(list.problem(), message);
            EXPECT_EQ(list.list().entries(), watched);

            // Told once; nothing is written from now on.
            QFileInfo before(path);
            EXPECT_FALSE(list.follow().problem);
            const WatchListSync::Outcome later = list.save();
            EXPECT_FALSE(later.problem || later.failure);
            QFileInfo after(path);
            EXPECT_EQ(after.size(), before.size());
            EXPECT_EQ(after.lastModified(), before.lastModified());
            EXPECT_EQ(entriesOf(dir.path()), QStringList{"Data.txt"});
            if (QFileInfo(path).isDir())
                QDir(path).removeRecursively();
        }
    }
}

// The follower says "look again" for a rename over the file, a write in place
// and a deletion, and still does after its first file was renamed away.
TEST(WatchListSync, TheFollowerSeesEveryKindOfChange)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir("program") && QDir(root.path()).mkdir("synced"));
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "plain");
        const QString program = root.filePath(linked ? "program" : "synced");
        if (linked) {
            ASSERT_TRUE(QFile::link(root.filePath("synced/Data.txt"), watchListPath(program)));
        }
        replaceList(program, {entry("a")});
        WatchListFollower follower(program);
        int looks = 0;
        QObject::connect(&follower, &WatchListFollower::mayHaveChanged, [&] { ++looks; });
        const std::function<void()> changes[] = {
            [&] { replaceList(program, {entry("b")}); },
            [&] { replaceList(program, {entry("c")}); },
            [&] { appendToList(program, "d\n"); },
            [&] { ASSERT_TRUE(QFile::remove(root.filePath("synced/Data.txt"))); },
            [&] { replaceList(program, {entry("e")}); },
        };
        for (const auto& change : changes) {
            // What the last change still had queued is not taken for this one.
            QCoreApplication::processEvents();
            const int before = looks;
            change();
            ASSERT_TRUE(eventually([&] { return looks > before; }));
        }
        ASSERT_TRUE(QFile::remove(root.filePath("synced/Data.txt")));
        if (linked) {
            ASSERT_TRUE(QFile::remove(watchListPath(program)));
        }
    }
}

// Two programs adding to one list at once, each writing after every add: no
// add is lost, and every version a reader sees is a whole list holding the
// first so many adds of each.
TEST(WatchListSync, TwoWritersKeepEveryAdd)
{
    constexpr int Count = 200;
    QTemporaryDir dir;
    const char* prefixes[] = {"first", "second"};
    QProcess writers[2];
    for (int i = 0; i < 2; ++i) {
        writers[i].start(WK_LISTWRITER, {"--add", dir.path(), prefixes[i], QString::number(Count)});
        ASSERT_TRUE(writers[i].waitForStarted());
        ASSERT_TRUE(writers[i].waitForReadyRead(30000)) << writers[i].readAllStandardError().toStdString();
    }
    for (QProcess& writer : writers)
        writer.write("go\n");
    for (QProcess& writer : writers)
        writer.waitForBytesWritten();

    const auto addsOf = [](const QStringList& entries, const char* prefix) {
        std::set<int> numbers;
        for (const QString& each : entries) {
            if (each.startsWith(QLatin1StringView(prefix)))
                numbers.insert(each.mid(int(std::strlen(prefix))).section(' ', 0, 0).toInt());
        }
        return numbers;
    };
    int versions = 0;
    int highest[2] = {0, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (writers[0].state() != QProcess::NotRunning || writers[1].state() != QProcess::NotRunning) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        for (QProcess& writer : writers)
            writer.waitForFinished(0);
        const QByteArray bytes = readBytes(watchListPath(dir.path()));
        if (bytes.isEmpty())
            continue;
        const QStringList entries = parseWatchListBytes(bytes);
        ASSERT_EQ(bytes, watchListFileBytes(sortedEntries(entries))) << bytes.left(200).toStdString();
        ASSERT_EQ(entries.size(), addsOf(entries, "first").size() + addsOf(entries, "second").size());
        for (int i = 0; i < 2; ++i) {
            const std::set<int> adds = addsOf(entries, prefixes[i]);
            // The first so many, never one missing in between, never fewer than before.
            ASSERT_TRUE(adds.empty() || (*adds.begin() == 0 && *adds.rbegin() == int(adds.size()) - 1));
            ASSERT_GE(int(adds.size()), highest[i]);
            highest[i] = int(adds.size());
        }
        ++versions;
    }
    for (QProcess& writer : writers) {
        EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    }
    const QStringList entries = loadWatchListFile(dir.path()).entries;
    EXPECT_EQ(entries.size(), 2 * Count);
    EXPECT_EQ(addsOf(entries, "first").size(), size_t(Count));
    EXPECT_EQ(addsOf(entries, "second").size(), size_t(Count));
    EXPECT_GT(versions, 0);
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"Data.txt"});
}
