#include "base/ChildProcess.h"
#include "base/SystemError.h"

#include "tests/base/QtPrinters.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <unistd.h>

using namespace wardkeep;

namespace {

struct Ending
{
    ChildEnd end;
    QString line;
};

// Runs the event loop until the child has ended, or a generous deadline.
std::optional<Ending> endOf(ChildProcess& child)
{
    std::optional<Ending> ending;
    QEventLoop loop;
    QObject::connect(&child, &ChildProcess::ended, &loop, [&](const ChildEnd& end) {
        ending = Ending{end, child.lastErrorLine()};
        loop.quit();
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return ending;
}

ChildProcess::Options readingErrors(ChildProcess::EndWatch watch)
{
    ChildProcess::Options options;
    options.readErrors = true;
    options.endWatch = watch;
    return options;
}

const ChildProcess::EndWatch Watches[] = {ChildProcess::EndWatch::Pidfd, ChildProcess::EndWatch::Polling};

// The process is gone from the table: ended and reaped, not a zombie.
bool goneWithin(qint64 pid, int milliseconds)
{
    const QString entry = QStringLiteral("/proc/%1").arg(pid);
    QDeadlineTimer deadline(milliseconds);
    while (QFileInfo::exists(entry) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return !QFileInfo::exists(entry);
}

} // namespace

TEST(ChildProcess, TellsHowItEndedAndItsLastLine)
{
    const QString longLine(1000, u'x');
    const struct
    {
        QString script;
        bool success;
        QString line;
        QString how;
    } cases[] = {
        {"echo one >&2; printf 'two\\n\\n   \\n' >&2; exit 3", false, "two", "exit status 3"},
        {"exit 0", true, "", "exit status 0"},
        {"echo 'said this' >&2; kill -9 $$", false, "said this", "signal 9"},
        // More than a pipe holds, and more than is kept: read as it comes, or
        // the program would stall, and its last line is still the one told.
        {"i=0; while [ $i -lt 10000 ]; do echo \"noise line $i\" >&2; i=$((i+1)); done; "
         "echo 'the last word' >&2; exit 2",
         false, "the last word", "exit status 2"},
        // Control characters are seen, never obeyed: no escape sequence, no
        // second line from a line separator, no text turned around.
        {"printf 'bad\\001char\\033[31m\\n' >&2; exit 1", false, "bad\uFFFDchar\uFFFD[31m", "exit status 1"},
        {"printf 'played\\342\\200\\250Forged line \\342\\200\\256txt.exe\\n' >&2; exit 1", false,
         "played Forged line \uFFFDtxt.exe", "exit status 1"},
        {"printf '%s\\n' " + longLine + " >&2; exit 1", false,
         QString(ChildProcess::LongestErrorLine - 1, u'x') + QChar(0x2026), "exit status 1"},
        // Its input is empty, never ours.
        {"read x; echo \"read [$x]\" >&2; exit 1", false, "read []", "exit status 1"},
    };
    for (const auto watch : Watches) {
        for (const auto& c : cases) {
            ChildProcess child;
            ASSERT_EQ(child.start("/bin/sh", {"-c", c.script}, readingErrors(watch)), std::nullopt);
            const std::optional<Ending> ending = endOf(child);
            ASSERT_TRUE(ending) << c.script.toStdString();
            EXPECT_EQ(ending->end.success(), c.success) << c.script.toStdString();
            EXPECT_EQ(ending->line, c.line) << c.script.toStdString();
            EXPECT_EQ(ending->end.how(), c.how) << c.script.toStdString();
        }
    }
}

TEST(ChildProcess, EndsWhileSomethingItStartedHoldsThePipe)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("pid");
    for (const auto watch : Watches) {
        ChildProcess child;
        ASSERT_EQ(child.start("/bin/sh",
                              {"-c", "sleep 600 & echo $! > '" + pidFile + "'; echo bye >&2; exit 4"},
                              readingErrors(watch)),
                  std::nullopt);
        const std::optional<Ending> ending = endOf(child);
        QFile file(pidFile);
        if (file.open(QIODevice::ReadOnly))
            ::kill(file.readAll().trimmed().toInt(), SIGKILL);
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->line, "bye");
        EXPECT_EQ(ending->end.how(), "exit status 4");
    }
}

TEST(ChildProcess, ProgramThatCannotStart)
{
    QTemporaryDir dir;
    QFile notes(dir.filePath("notes"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    const struct
    {
        QString program;
        bool searchPath;
        int error;
    } cases[] = {
        {"/nonexistent/prog", false, ENOENT},
        {notes.fileName(), false, EACCES},
        // Looked up on PATH only when asked.
        {"sh", false, ENOENT},
        {"no-such-program-anywhere", true, ENOENT},
    };
    for (const auto& c : cases) {
        ChildProcess child;
        ChildProcess::Options options;
        options.searchPath = c.searchPath;
        EXPECT_EQ(child.start(c.program, {}, options), errnoText(c.error)) << c.program.toStdString();
        EXPECT_EQ(child.pid(), -1);
    }
}

// What the child starts with: a group or a session of its own, input from
// /dev/null, and none of our descriptors beyond the standard three.
TEST(ChildProcess, StartsApartFromUs)
{
    // Not close-on-exec, as a library's descriptor may be.
    const int ours = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(ours, 3);
    const QString script = QStringLiteral("set -- $(cut -d' ' -f5,6 /proc/$$/stat); "
                                          "echo \"$$ $1 $2 $(readlink /proc/$$/fd/0) "
                                          "$([ -e /proc/$$/fd/%1 ] && echo inherited || echo own)\" >&2")
                               .arg(ours);
    const QString sid = QString::number(::getsid(0));
    const struct
    {
        ChildProcess::Group group;
        bool ownSession;
    } cases[] = {{ChildProcess::Group::Own, false}, {ChildProcess::Group::OwnSession, true}};
    for (const auto& c : cases) {
        ChildProcess child;
        ChildProcess::Options options = readingErrors(ChildProcess::EndWatch::Pidfd);
        options.group = c.group;
        // A bare name, found on PATH.
        options.searchPath = true;
        ASSERT_EQ(child.start("sh", {"-c", script}, options), std::nullopt);
        const QString pid = QString::number(child.pid());
        const std::optional<Ending> ending = endOf(child);
        ASSERT_TRUE(ending);
        EXPECT_TRUE(ending->end.success()) << ending->line.toStdString();
        const QString session = c.ownSession ? pid : sid;
        EXPECT_EQ(ending->line, pid + u' ' + pid + u' ' + session + QStringLiteral(" /dev/null own"));
    }
    ::close(ours);
}

// Nobody waits for it any more, yet it is reaped when it ends.
TEST(ChildProcess, ChildNobodyListensToIsNotLeftAZombie)
{
    for (const auto watch : Watches) {
        qint64 pid = -1;
        {
            ChildProcess child;
            ChildProcess::Options options;
            options.endWatch = watch;
            ASSERT_EQ(child.start("/bin/sleep", {"0.2"}, options), std::nullopt);
            pid = child.pid();
        }
        EXPECT_TRUE(goneWithin(pid, 20000));

        auto started = ChildProcess::startOnItsOwn("/bin/true", {}, {});
        ASSERT_TRUE(std::holds_alternative<ChildProcess*>(started));
        EXPECT_TRUE(goneWithin(std::get<ChildProcess*>(started)->pid(), 20000));
    }
}

// A pidfd handed out is the caller's own and tells the end on its own.
TEST(ChildProcess, HandsOutAPidfdOfItsOwn)
{
    ChildProcess child;
    ASSERT_EQ(child.start("/bin/sleep", {"0.1"}, {}), std::nullopt);
    const FileDescriptor pidFd = child.duplicatePidFd();
    ASSERT_GE(pidFd.get(), 0);
    ASSERT_TRUE(endOf(child));
    pollfd ended{pidFd.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 0), 1);
}
