#include "engine/ProcessSnapshot.h"
#include "engine/linux/ProcProcessSource.h"
#include "tests/engine/RunningProbes.h"

#include "tests/base/QtPrinters.h"

#include "base/TextCleaning.h"
#include "engine/RawProcessList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <random>
#include <string_view>
#include <unistd.h>

using namespace wardkeep;

TEST(ProcessSnapshot, ExeNameIsTheLowerCasedLastComponent)
{
    const struct
    {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\WINDOWS\\EXPLORER.EXE", "explorer.exe"},
        {"c:/tools/Run.Exe", "run.exe"},
        {"/usr/lib/Firefox/firefox-bin", "firefox-bin"},
        {"Plain", "plain"},
        {"/trailing/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exeNameFromPath(c.path), c.name) << c.path;
}

TEST(ProcessSnapshot, ListsEveryRunningCopyLowerCasedAndTogether)
{
    RunningProbes probes;
    ASSERT_TRUE(probes.start());
    ASSERT_TRUE(probes.start());
    const QString name = probes.name().toLower();

    QStringList list;
    ASSERT_TRUE(enumerateProcesses(systemProcessSource(), list));
    EXPECT_EQ(list.count(name), 2);
    EXPECT_EQ(list.lastIndexOf(name), list.indexOf(name) + 1);
    EXPECT_TRUE(std::is_sorted(list.cbegin(), list.cend()));
    for (const QString& item : list) {
        EXPECT_EQ(item, item.toLower());
        EXPECT_FALSE(item.isEmpty());
    }

    // A program removed while it runs still goes by its own name.
    ASSERT_TRUE(QFile::remove(probes.path()));
    ASSERT_TRUE(enumerateProcesses(systemProcessSource(), list));
    EXPECT_EQ(list.count(name), 2);

    probes.stopAll();
    ASSERT_TRUE(enumerateProcesses(systemProcessSource(), list));
    EXPECT_EQ(list.count(name), 0);
}

TEST(ProcessSnapshot, NoProcessTableMeansNoSnapshot)
{
    ProcProcessSource missing(QStringLiteral("/nonexistent/proc"));
    QStringList list{"stale"};
    EXPECT_FALSE(enumerateProcesses(missing, list));
    EXPECT_TRUE(list.isEmpty());
}

TEST(ProcessSnapshot, ReadsCommandLinesOnlyWhenAsked)
{
    RunningProbes probes;
    // Arguments as a user passes them, one with a line break in it, and one
    // copy whose command line runs far past what is read of it.
    ASSERT_TRUE(probes.start({"--job", "Nightly Run", "two\nlines", "--Tag=\u00e9t\u00e9"}));
    ASSERT_TRUE(probes.start({QString(6000, u'x')}));
    const QString name = probes.name().toLower();

    // A process caught in the middle of starting has no command line yet.
    ProcessTable table;
    qsizetype first = -1;
    QElapsedTimer started;
    started.start();
    for (;;) {
        ASSERT_TRUE(enumerateProcesses(systemProcessSource(), CommandLines::Read, table));
        ASSERT_EQ(table.commandLines.size(), table.names.size());
        first = table.names.indexOf(name);
        ASSERT_GE(first, 0);
        ASSERT_EQ(table.names.count(name), 2);
        if (!table.commandLines[first].isEmpty())
            break;
        ASSERT_LT(started.elapsed(), 10000) << "the copies never showed their command lines";
        QThread::msleep(20);
    }
    // Same name, so ordered by command line: after the path, "-" before "x".
    const QString withArguments = table.commandLines[first];
    const QString longLine = table.commandLines[first + 1];
    EXPECT_EQ(withArguments, probes.path() + " --job Nightly Run two lines --Tag=\u00e9t\u00e9");
    EXPECT_EQ(longLine.size(), 4096);
    EXPECT_TRUE(longLine == (probes.path() + " " + QString(6000, u'x')).left(4096));
    for (qsizetype i = 1; i < table.names.size(); ++i) {
        EXPECT_TRUE(
            table.names[i - 1] < table.names[i] ||
            (table.names[i - 1] == table.names[i] && table.commandLines[i - 1] <= table.commandLines[i]));
    }
    for (const QString& line : table.commandLines) {
        EXPECT_FALSE(line.contains(u'\n') || line.contains(u'\r') || line.contains(QChar(0)))
            << line.toStdString();
    }

    // Not asked, the table is the names alone.
    ASSERT_TRUE(enumerateProcesses(systemProcessSource(), CommandLines::Skip, table));
    EXPECT_EQ(table.names.count(name), 2);
    EXPECT_FALSE(table.hasCommandLines());

    ProcProcessSource missing(QStringLiteral("/nonexistent/proc"));
    table.names = QStringList{"stale"};
    EXPECT_FALSE(enumerateProcesses(missing, CommandLines::Read, table));
    EXPECT_TRUE(table.names.isEmpty());
}

// The exit watch follows the processes a check found by their IDs, so each
// row must carry its own process's, with command lines read or not.
TEST(ProcessSnapshot, EveryRowCarriesItsProcessID)
{
    RunningProbes probes;
    ASSERT_TRUE(probes.start({"b"}));
    ASSERT_TRUE(probes.start({"a"}));
    const QString name = probes.name().toLower();
    QList<qint64> expected = probes.pids();
    std::sort(expected.begin(), expected.end());
    for (const CommandLines commandLines : {CommandLines::Skip, CommandLines::Read}) {
        ProcessTable table;
        ASSERT_TRUE(enumerateProcesses(systemProcessSource(), commandLines, table));
        ASSERT_EQ(table.pids.size(), table.names.size());
        QList<qint64> found;
        for (qsizetype i = 0; i < table.names.size(); ++i) {
            if (table.names[i] == name)
                found.append(table.pids[i]);
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
        EXPECT_TRUE(table.pids.contains(qint64(::getpid())));
    }
}

// A source that knows only names (another system's, a test's) still serves
// a list that asks for command lines: every process then has none readable.
TEST(ProcessSnapshot, ASourceWithoutCommandLinesGivesNamesAlone)
{
    class NamesOnly : public ProcessSource
    {
    public:
        bool snapshot(QStringList& names) override
        {
            names = {"/usr/bin/Python3", "bash", "/trailing/"};
            return true;
        }
    } source;
    ProcessTable table;
    ASSERT_TRUE(enumerateProcesses(source, CommandLines::Read, table));
    EXPECT_EQ(table.names, QStringList({"bash", "python3"}));
    EXPECT_EQ(table.commandLines, QStringList({"", ""}));
    EXPECT_EQ(table.pids, QList<qint64>({-1, -1}));
}

// An ordinary user may not read the exe link of root's processes, yet every
// one of them is named in that user's snapshot: by its command line's first
// argument. Run as root, the suite reaches that path only through another
// user's eyes.
TEST(ProcessSnapshot, NamesAnotherUsersProcessByItsCommandLine)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start a process and look at it as another user";
    RunningProbes probes;
    ASSERT_TRUE(probes.start());

    // A copy nobody may run: the build tree may lie in a folder only root enters.
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7755));
    const QString helper = shared.filePath(QStringLiteral("wk_snapshot"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(WK_SNAPSHOT), helper));
    QFile::setPermissions(helper, QFileDevice::Permissions(0x7555));

    // Both snapshots: the names alone, and the one a list with a Command Line
    // entry takes, where a root service missing would make a "Not Found"
    // entry for it alert while it runs.
    for (const QString& mode : {QString(), QStringLiteral("lines")}) {
        QStringList arguments = {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                 QStringLiteral("--clear-groups"), helper};
        if (!mode.isEmpty())
            arguments << mode;
        QProcess child;
        child.start(QStringLiteral("setpriv"), arguments);
        ASSERT_TRUE(child.waitForFinished(60000)) << child.errorString().toStdString();
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        const QStringList names =
            QString::fromLocal8Bit(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        EXPECT_EQ(names.count(probes.name().toLower()), 1) << mode.toStdString();
        EXPECT_TRUE(std::is_sorted(names.cbegin(), names.cend())) << mode.toStdString();
    }
}

namespace {

// A /proc of our own: one directory per process with its exe link and its
// command line, so every byte of a name is ours to choose.
class FakeProc
{
public:
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

    // A null target leaves the exe link out, as for a kernel thread.
    bool add(int pid, const QByteArray& target, const QByteArray& commandLine)
    {
        const QString dir = m_dir.filePath(QString::number(pid));
        if (!QDir().mkpath(dir))
            return false;
        if (!target.isNull() &&
            ::symlink(target.constData(), QFile::encodeName(dir + "/exe").constData()) != 0)
            return false;
        QFile file(dir + "/cmdline");
        return file.open(QIODevice::WriteOnly) && file.write(commandLine) == commandLine.size();
    }

private:
    QTemporaryDir m_dir;
};

// The same /proc offered only as strings, the way any other source is read.
class StringsOnly : public ProcessSource
{
public:
    explicit StringsOnly(ProcessSource& source) : m_source(source) {}
    bool snapshot(QStringList& names) override { return m_source.snapshot(names); }
    bool snapshotRecords(QList<ProcessRecord>& processes, CommandLines commandLines) override
    {
        return m_source.snapshotRecords(processes, commandLines);
    }

private:
    ProcessSource& m_source;
};

} // namespace

// The /proc source hands its names over as bytes, lowered and sorted as
// bytes; every list must still come out exactly as the strings give it:
// the same names in the same order, each with its own process ID and command
// line, equal names and equal command lines in the same order too. The names
// cover what could set the two apart: letter case, "\" separators, a
// replaced program, shared prefixes longer than eight bytes, names empty
// after their last separator and, in the second round, letters outside ASCII
// and bytes that are no UTF-8.
TEST(ProcessSnapshot, NamesReadAsBytesComeOutAsStringsGiveThem)
{
    const QList<QByteArray> ascii = {
        "/usr/bin/Zeta",      "/opt/A\\B\\Tool.EXE", "/usr/bin/tool.exe (deleted)",
        "/usr/bin/alpha",     "/usr/bin/ALPHA",      "/srv/longprefix-b",
        "/srv/LongPrefix-a",  "/srv/longprefix",     "/srv/longprefi",
        "/x/trailing/",       "relative\\",          "/usr/lib/z",
        "/usr/lib/a-b_c.d~e", "/usr/lib/a"};
    const QList<QByteArray> beyondAscii = {"/opt/\xc3\x89mile",      "/opt/\xc3\xa9mile",
                                           "/opt/\xff\xfename",      "/opt/\xe2\x84\xaa",
                                           "/opt/\xf0\x9f\x98\x80x", "/opt/\xef\xbc\xa1"};
    const QList<QByteArray> commandLines = {QByteArray("run\0--b\0", 9), QByteArray("run\0--a\0", 9),
                                            QByteArray("run\0--B\0", 9), QByteArray(), QByteArray("x\nY", 3)};
    for (const bool withBeyondAscii : {false, true}) {
        FakeProc proc;
        ASSERT_TRUE(proc.isValid());
        std::mt19937 random(7);
        QList<QByteArray> targets = ascii;
        if (withBeyondAscii)
            targets += beyondAscii;
        for (int pid = 1; pid <= 300; ++pid) {
            const QByteArray target = pid % 37 == 0 ? QByteArray() : targets[random() % targets.size()];
            ASSERT_TRUE(proc.add(pid, target, commandLines[random() % commandLines.size()]));
        }
        ProcProcessSource bytes(proc.path());
        StringsOnly strings(bytes);

        QStringList fromBytes;
        QStringList fromStrings;
        ASSERT_TRUE(enumerateProcesses(bytes, fromBytes));
        ASSERT_TRUE(enumerateProcesses(strings, fromStrings));
        EXPECT_EQ(fromBytes, fromStrings);
        EXPECT_GT(fromBytes.size(), 200);

        for (const CommandLines kind : {CommandLines::Skip, CommandLines::Read}) {
            ProcessTable byBytes;
            ProcessTable byStrings;
            ASSERT_TRUE(enumerateProcesses(bytes, kind, byBytes));
            ASSERT_TRUE(enumerateProcesses(strings, kind, byStrings));
            EXPECT_EQ(byBytes.names, byStrings.names);
            EXPECT_EQ(byBytes.pids, byStrings.pids);
            EXPECT_EQ(byBytes.commandLines, byStrings.commandLines);
            EXPECT_EQ(byBytes.names, fromStrings);
        }
    }
}

// Command lines are kept as bytes until sorted. Where bytes and strings
// order two lines differently (a letter beyond the first 64 Ki code points
// against one just below it; a byte that is no UTF-8), and where one line
// outside ASCII sits among ASCII ones, they must still come out as the
// strings order them.
TEST(ProcessSnapshot, CommandLinesOutsideAsciiSortAsStrings)
{
    const QList<QByteArray> lines = {
        QByteArray("run\0\xef\xbc\xa1", 7), QByteArray("run\0\xf0\x9f\x98\x80", 8),
        QByteArray("run\0\xff", 5),         QByteArray("run\0z", 5),
        QByteArray("run\0\xc3\xa9\0\0", 8), QByteArray("run", 3)};
    FakeProc proc;
    ASSERT_TRUE(proc.isValid());
    for (int pid = 1; pid <= 12; ++pid)
        ASSERT_TRUE(
            proc.add(pid, pid % 2 ? "/usr/bin/run" : "/usr/bin/Other", lines[(pid / 2) % lines.size()]));
    ProcProcessSource bytes(proc.path());
    StringsOnly strings(bytes);
    ProcessTable byBytes;
    ProcessTable byStrings;
    ASSERT_TRUE(enumerateProcesses(bytes, CommandLines::Read, byBytes));
    ASSERT_TRUE(enumerateProcesses(strings, CommandLines::Read, byStrings));
    EXPECT_EQ(byBytes.commandLines, byStrings.commandLines);
    EXPECT_EQ(byBytes.pids, byStrings.pids);
    EXPECT_TRUE(byBytes.commandLines.contains(QString::fromUtf8("run \xf0\x9f\x98\x80")));
    EXPECT_TRUE(byBytes.commandLines.contains(QString::fromUtf8("run \xc3\xa9")));
}

// A command line is cleaned many bytes at a time. Every byte value, at every
// place within those many and in the tail after them, must come out as the
// one rule of control characters says: a control character a blank, any
// other as it is. A byte of 0x80 or more is part of a character that is
// looked at once the line is decoded.
TEST(ProcessSnapshot, EveryByteOfACommandLineIsShownAsTheOneRuleSays)
{
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<unsigned char>(value);
        const char shown = byte < 0x80 && isControlCharacter(byte) ? ' ' : char(byte);
        for (size_t at = 0; at < 19; ++at) {
            std::string arguments(19, 'a');
            arguments[at] = char(byte);
            arguments += "x";
            std::string line(arguments.size(), '?');
            bool outsideAscii = false;
            ASSERT_EQ(showableCommandLine(arguments.data(), arguments.size(), line.data(), outsideAscii),
                      arguments.size());
            std::string expected(19, 'a');
            expected[at] = shown;
            expected += "x";
            ASSERT_EQ(line, expected) << "byte " << value << " at " << at;
            ASSERT_EQ(outsideAscii, byte >= 0x80) << "byte " << value << " at " << at;
        }
    }
}

// The control characters beyond ASCII, as UTF-8, come out as blanks too, in
// lines long enough for the many-bytes loop: a line separator would forge a
// row of the process column, an override would turn the line around.
TEST(ProcessSnapshot, CommandLineControlCharactersBeyondAsciiAreBlanks)
{
    using namespace std::string_view_literals;
    const struct
    {
        std::string_view arguments;
        const char* shown;
    } cases[] = {
        {"/usr/bin/run\0--name\0ok\xe2\x80\xa8"
         "forged row"sv,
         "/usr/bin/run --name ok forged row"},
        {"/usr/bin/run\0\xe2\x80\xae"
         "exe.txt\0caf\xc3\xa9"sv,
         "/usr/bin/run  exe.txt caf\u00e9"},
        {"/usr/bin/run\0\xc2\x85"
         "next\xe2\x81\xa6"
         "isolated\xef\xbb\xbf"sv,
         "/usr/bin/run  next isolated "},
    };
    for (const auto& c : cases) {
        RawProcessList raw;
        const std::string path = "/usr/bin/run";
        ASSERT_TRUE(raw.append(path.data(), path.size(), 1));
        raw.appendCommandLine(c.arguments.data(), c.arguments.size());
        EXPECT_EQ(raw.commandLine(raw.processes().back()), QString::fromUtf8(c.shown));
    }
}

// Snapshots on one thread work in the same kept memory. A source that takes
// a snapshot of its own midway through giving one must not wipe or mix into
// the one it is giving, and the next snapshot must show none of either.
TEST(ProcessSnapshot, ASnapshotTakenWhileGivingOneLeavesItWhole)
{
    class Nested : public ProcessSource
    {
    public:
        Nested(ProcessSource& outer, ProcessSource& inner) : m_outer(outer), m_inner(inner) {}
        bool snapshot(QStringList& names) override { return m_outer.snapshot(names); }
        RawSnapshot snapshotRaw(RawProcessList& processes, CommandLines commandLines) override
        {
            const RawSnapshot taken = m_outer.snapshotRaw(processes, commandLines);
            ProcessTable inner;
            EXPECT_TRUE(enumerateProcesses(m_inner, CommandLines::Read, inner));
            EXPECT_EQ(inner.names, QStringList({"zzz"}));
            return taken;
        }

    private:
        ProcessSource& m_outer;
        ProcessSource& m_inner;
    };

    FakeProc outer;
    FakeProc inner;
    ASSERT_TRUE(outer.isValid() && inner.isValid());
    ASSERT_TRUE(outer.add(10, "/usr/bin/Beta", QByteArray("beta\0--long-run\0", 16)));
    ASSERT_TRUE(outer.add(11, "/usr/bin/alpha", QByteArray("alpha", 5)));
    ASSERT_TRUE(inner.add(20, "/usr/bin/zzz", QByteArray("zzz\0-q", 6)));
    ProcProcessSource outerSource(outer.path());
    ProcProcessSource innerSource(inner.path());
    Nested nested(outerSource, innerSource);

    ProcessTable table;
    ASSERT_TRUE(enumerateProcesses(nested, CommandLines::Read, table));
    EXPECT_EQ(table.names, QStringList({"alpha", "beta"}));
    EXPECT_EQ(table.commandLines, QStringList({"alpha", "beta --long-run"}));
    EXPECT_EQ(table.pids, QList<qint64>({11, 10}));

    ASSERT_TRUE(enumerateProcesses(innerSource, CommandLines::Skip, table));
    EXPECT_EQ(table.names, QStringList({"zzz"}));
    EXPECT_TRUE(table.commandLines.isEmpty());
}
