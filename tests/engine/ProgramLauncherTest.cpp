#include "engine/ProgramLauncher.h"

#include "tests/base/QtPrinters.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

using namespace wardkeep;

namespace {

// Runs the event loop until the condition holds, or a generous deadline.
template <typename Condition> bool within(Condition condition)
{
    QDeadlineTimer deadline(20000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return condition();
}

} // namespace

// An entry's program is our own child, started without a copy of this whole
// process made first: its parent is us. It runs in a session of its own, away
// from our terminal, with empty input, and once it ends it is reaped though
// nobody waits for it.
TEST(ProgramLauncher, StartsAnEntrysProgramAsAChildOfItsOwnSession)
{
    QTemporaryDir dir;
    const QString script = dir.filePath("report.sh");
    const QString out = dir.filePath("out");
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("out=$1\n"
                   "set -- $(cut -d' ' -f4,6 /proc/$$/stat)\n"
                   "echo \"$$ $1 $2 $(readlink /proc/$$/fd/0)\" > \"$out.part\"\n"
                   "mv \"$out.part\" \"$out\"\n");
    }
    // A bare name, found on PATH as a shell would.
    auto started = systemProgramLauncher().startProcess(QStringLiteral("sh %1 %2").arg(script, out));
    ASSERT_TRUE(std::holds_alternative<ProgramLauncher::Started>(started));
    const auto& child = std::get<ProgramLauncher::Started>(started);
    ASSERT_GT(child.pid, 0);
    ASSERT_GE(child.pidFd.get(), 0);

    ASSERT_TRUE(within([&] { return QFileInfo::exists(out); }));
    QFile report(out);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString pid = QString::number(child.pid);
    EXPECT_EQ(QString::fromUtf8(report.readAll().trimmed()),
              pid + u' ' + QString::number(::getpid()) + u' ' + pid + QStringLiteral(" /dev/null"));

    EXPECT_TRUE(within([&] { return !QFileInfo::exists(QStringLiteral("/proc/") + pid); }));
    pollfd ended{child.pidFd.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 0), 1);
}

TEST(ProgramLauncher, ProgramThatCannotStart)
{
    const struct
    {
        QString commandLine;
        QString reason;
    } cases[] = {
        {"", "the entry names no program"},
        {"   ", "the entry names no program"},
        {"/nonexistent/program --flag", "No such file or directory"},
        {"no-such-program-on-path", "No such file or directory"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(systemProgramLauncher().start(c.commandLine), c.reason) << c.commandLine.toStdString();
}
