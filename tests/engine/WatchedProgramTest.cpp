/*
 * Runs real programs, mostly /bin/sh scripts, through WatchedProgram and checks what it reports
 * when they end. A test calls start, which gives nullopt on success or an error text, then hands
 * the program to endOf, which turns the ended signal into a value by spinning a local event loop.
 * The tests that wait for an ending run once per way of noticing it, pidfd and polling, and expect
 * the same results from both.
 */
#include "engine/WatchedProgram.h"
#include "base/SystemError.h"

#include "tests/engine/QtPrinters.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <optional>

using namespace wardkeep;

namespace {

struct Ending
{
    bool success = false;
    QString line;
    QString how;
};

// Runs the event loop until the program has ended, or a generous deadline.
std::optional<Ending> endOf(WatchedProgram& program)
{
    std::optional<Ending> ending;
    QEventLoop loop;
    // Connected only after start has returned, so this relies on ended arriving through the event
    // loop; one emitted inside start would be missed and the wait would run to the deadline.
    QObject::connect(&program, &WatchedProgram::ended, &loop,
                     [&](bool success, const QString& line, const QString& how) {
                         ending = Ending{success, line, how};
                         loop.quit();
                     });
    // The loop is the timer's context object, so a timer still pending when the program ends early
    // dies with it. If the timer wins, ending stays empty and the caller sees nullopt.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    return ending;
}

const WatchedProgram::EndWatch Watches[] = {WatchedProgram::EndWatch::Pidfd,
                                            WatchedProgram::EndWatch::Polling};

} // namespace

TEST(WatchedProgram, TellsHowItEndedAndItsLastLine)
{
    // The expected line is the last one that isn't blank, with control bytes shown as "?": "two",
    // an empty line and three spaces give "two". The noise loop writes 158,890 bytes, more than
    // the usual 64 KiB of a Linux pipe.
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
        // More than a pipe holds: read as it comes, or the program would stall.
        {"i=0; while [ $i -lt 10000 ]; do echo \"noise line $i\" >&2; i=$((i+1)); done; "
         "echo 'the last word' >&2; exit 2",
         false, "the last word", "exit status 2"},
        {"printf 'bad\\001char\\033[31m\\n' >&2; exit 1", false, "bad?char?[31m", "exit status 1"},
        // Its input is empty, never ours.
        {"read x; echo \"read [$x]\" >&2; exit 1", false, "read []", "exit status 1"},
    };
    for (const auto watch : Watches) {
        for (const auto& c : cases) {
            WatchedProgram program(nullptr, watch);
            ASSERT_EQ(program.start("/bin/sh", {"-c", c.script}), std::nullopt);
            const std::optional<Ending> ending = endOf(program);
            ASSERT_TRUE(ending) << c.script.toStdString();
            EXPECT_EQ(ending->success, c.success) << c.script.toStdString();
            EXPECT_EQ(ending->line, c.line) << c.script.toStdString();
            EXPECT_EQ(ending->how, c.how) << c.script.toStdString();
        }
    }
}

TEST(WatchedProgram, EndsWhileSomethingItStartedHoldsThePipe)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("pid");
    for (const auto watch : Watches) {
        WatchedProgram program(nullptr, watch);
        // The background sleep inherits stderr, so the pipe reaches no end of file for 600
        // seconds, far past the 20 second deadline; the ending has to come from the shell's own
        // exit.
        ASSERT_EQ(
            program.start("/bin/sh", {"-c", "sleep 600 & echo $! > '" + pidFile + "'; echo bye >&2; exit 4"}),
            std::nullopt);
        const std::optional<Ending> ending = endOf(program);
        QFile file(pidFile);
        // Killed before the assertions, because a failing ASSERT_TRUE returns at once and would
        // leave the sleep running.
        if (file.open(QIODevice::ReadOnly))
            ::kill(file.readAll().trimmed().toInt(), SIGKILL);
        ASSERT_TRUE(ending);
        EXPECT_EQ(ending->line, "bye");
        EXPECT_EQ(ending->how, "exit status 4");
    }
}

TEST(WatchedProgram, ProgramThatCannotStart)
{
    QTemporaryDir dir;
    QFile notes(dir.filePath("notes"));
    // A file created this way has no execute bit, which is what makes starting it fail with
    // EACCES.
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    const struct
    {
        QString program;
        int error;
    } cases[] = {
        {"/nonexistent/prog", ENOENT},
        {notes.fileName(), EACCES},
        // Never looked up on PATH.
        {"sh", ENOENT},
    };
    for (const auto& c : cases) {
        WatchedProgram program;
        EXPECT_EQ(program.start(c.program, {}), errnoText(c.error)) << c.program.toStdString();
    }
}
