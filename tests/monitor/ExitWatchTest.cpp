#include "tests/monitor/MonitorTest.h"

#include "tests/monitor/MonitorTestSupport.h"

#include "engine/ProcessExitWatch.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <unistd.h>

using namespace wardkeep;

namespace {

// Kills every process that runs the program, as a crash would.
void killAll(const QString& program)
{
    for (qint64 pid : processesOf(program))
        ::kill(pid_t(pid), SIGKILL);
}

// A script that starts the program in the background and ends at once, as
// many start scripts do.
QString startScript(const QString& dir, const QString& program)
{
    const QString script = QDir(dir).filePath(QStringLiteral("start-it"));
    QFile file(script);
    if (file.open(QIODevice::WriteOnly))
        file.write("#!/bin/sh\n\"$1\" 600 </dev/null >/dev/null 2>&1 &\n");
    file.close();
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QStringLiteral("\"%1\" \"%2\"").arg(script, program);
}

QStringList gone(const QStringList& history)
{
    QStringList lines;
    for (const QString& line : history) {
        if (line.contains(QStringLiteral(" was not found  at ")))
            lines.append(line);
    }
    return lines;
}

} // namespace

void ExitWatchTest::initTestCase()
{
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE",
            QFile::encodeName(QDir::temp().filePath(QStringLiteral("wk-monitor-sound.raw"))));
}

void ExitWatchTest::aWatchedEndChecksAtOnce_data()
{
    QTest::addColumn<int>("copies");
    QTest::newRow("one process") << 1;
    QTest::newRow("ten processes of one entry") << 10;
}

void ExitWatchTest::aWatchedEndChecksAtOnce()
{
    QFETCH(int, copies);
    Sleepers servers(copies);
    QCOMPARE(servers.count(), copies);
    QTemporaryDir scripts;
    const QString marker = scripts.filePath(QStringLiteral("restarted"));
    // The user's own path: N = 5, a fresh count, On. No check comes for
    // minutes; the watch is armed at once.
    Watching m({entry(servers.name(), " - Not Found  - Exact Match ", markerProgram(scripts.path(), marker))},
               Options{QStringLiteral("5"), false});
    m->switchOn();
    QVERIFY(!m.checked());
    QVERIFY(!m.alert());
    QTRY_COMPARE(m->exitWatch().watchedProcesses(), copies);
    m.clock.advance();

    // All but the last end: nothing is checked.
    for (int i = 0; i < copies - 1; ++i)
        servers.end(size_t(i));
    QTRY_COMPARE(m->exitWatch().watchedProcesses(), 1);
    QCoreApplication::processEvents();
    QVERIFY(m.checks.isEmpty());

    // The last one crashes: its check runs at once, alerts and starts the program.
    servers.kill(size_t(copies - 1));
    QTRY_VERIFY_WITH_TIMEOUT(m.alert() && m.alert()->isVisible(), 5000);
    QVERIFY(m.checked());
    QVERIFY2(m.alert()->LabelQQQQ->text().startsWith(
                 servers.name().toLower() + QStringLiteral(" was not found  at ") +
                 dateTimeText(m.clock.now()) + QStringLiteral("\nStarted ")),
             qPrintable(m.alert()->LabelQQQQ->text()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
    QCOMPARE(m->minutesElapsed(), qint16(0));
    QCOMPARE(m.checks.size(), 1);
    QVERIFY(m->isOn() && m->timer()->isActive());
}

void ExitWatchTest::theRestartedProcessIsWatchedToo_data()
{
    QTest::addColumn<bool>("throughAScript");
    QTest::newRow("the program is the server") << false;
    QTest::newRow("a script starts the server") << true;
}

void ExitWatchTest::theRestartedProcessIsWatchedToo()
{
    QFETCH(bool, throughAScript);
    Sleepers server(1);
    const auto restarted = qScopeGuard([&] { killAll(server.program()); });
    QTemporaryDir scripts;
    const QString program = throughAScript ? startScript(scripts.path(), server.program())
                                           : QStringLiteral("\"%1\" 600").arg(server.program());
    Watching m({entry(server.name(), " - Not Found  - Exact Match ", program)},
               Options{QStringLiteral("5"), false});
    m->switchOn();
    QTRY_COMPARE(m->exitWatch().watchedProcesses(), 1);

    // Killed within the first minute, and each restarted process killed
    // again two seconds after it came up: told, and started again, every
    // time; the third time after a pause of a second, its process having
    // ended twice in a row within ten seconds of its start.
    const auto starts = [&] {
        return int(std::count_if(m.history.cbegin(), m.history.cend(), [&](const QString& line) {
            return line.startsWith(QStringLiteral("Started ") + program);
        }));
    };
    for (int death = 1; death <= 3; ++death) {
        const QList<qint64> before = processesOf(server.program());
        QCOMPARE(before.size(), 1);
        killAll(server.program());
        QTRY_COMPARE_WITH_TIMEOUT(gone(m.history).size(), death, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(
            processesOf(server.program()).size() == 1 && processesOf(server.program()) != before, 5000);
        QCOMPARE(starts(), death);
        QTest::qWait(2000);
        m.clock.advance(2);
        QCOMPARE(m->exitWatch().watchedProcesses(), 1);
    }
    QVERIFY2(m.alertText().contains(QStringLiteral(" will be started again at ")), qPrintable(m.alertText()));
    // No timed check came: every one was the watch's.
    QCOMPARE(m.checks.size(), 3);
    QCOMPARE(m->minutesElapsed(), qint16(0));
}

void ExitWatchTest::watchedBetweenChecks()
{
    // N = 5: the only checks are minutes apart, or the watch's.
    Sleepers early(1);
    Watching m({}, Options{QStringLiteral("5"), false});
    m->switchOn();
    QCOMPARE(m->exitWatch().watchedProcesses(), 0);

    // An entry added while monitoring is on is watched at once.
    m.setList({entry(early.name(), " - Not Found  - Exact Match ")});
    QTRY_COMPARE(m->exitWatch().watchedProcesses(), 1);

    // A process that starts between checks is watched from the next minute.
    OwnProcess late;
    m.setList(sorted({entry(early.name(), " - Not Found  - Exact Match "),
                      entry(late.name(), " - Not Found  - Exact Match ")}));
    QVERIFY(late.start());
    QTest::qWait(30);
    QCOMPARE(m->exitWatch().watchedProcesses(), 1);
    m.tick();
    QVERIFY(!m.checked());
    QTRY_COMPARE(m->exitWatch().watchedProcesses(), 2);
    late.stop();
    QTRY_VERIFY_WITH_TIMEOUT(m.alert() && m.alert()->isVisible(), 5000);
    QCOMPARE(m.alertText(),
             late.name() + QStringLiteral(" was not found  at ") + dateTimeText(m.clock.now()));
    QCOMPARE(m.checks.size(), 1);
}

void ExitWatchTest::anEndDuringACheckGetsOneMoreCheck_data()
{
    QTest::addColumn<bool>("autoOff");
    QTest::newRow("monitoring goes on") << false;
    // The alert ends monitoring: the check the end owed has nothing to watch for.
    QTest::newRow("the alert turns it off") << true;
}

void ExitWatchTest::anEndDuringACheckGetsOneMoreCheck()
{
    QFETCH(bool, autoOff);
    Sleepers server(1);
    Watching m({entry(server.name(), " - Not Found  - Exact Match ")}, Options{QStringLiteral("5"), autoOff});
    m->switchOn();
    QTRY_COMPARE(m->exitWatch().watchedProcesses(), 1);

    // Three minutes pass; the fourth tick, due to check, first waits in a
    // message box (the box holds no number), and the server ends meanwhile:
    // the watch tells it while the tick still runs.
    for (int i = 0; i < 3; ++i)
        m.tick();
    QVERIFY(m.checks.isEmpty());
    m.choose(Options{QStringLiteral("x"), autoOff});
    QSignalSpy ends(&m->exitWatch(), &ProcessExitWatch::groupEnded);
    bool endedInBox = false;
    QObject::connect(&m.monitor(), &Monitor::intervalNotNumeric, [&] {
        endedInBox = true;
        server.end(0);
        QTRY_COMPARE_WITH_TIMEOUT(ends.count(), 1, 5000);
    });
    m.tick();
    QVERIFY(endedInBox);
    // The tick's own check saw the server gone...
    QVERIFY(m.checked());
    QVERIFY(m.alert() && m.alert()->isVisible());
    QCOMPARE(m.checks.size(), 1);
    QCOMPARE(m->isOn(), !autoOff);
    // ...and exactly one more check follows it while monitoring goes on;
    // none once the alert has turned it off.
    const int more = autoOff ? 0 : 1;
    QTRY_COMPARE(m.checks.size(), 1 + more);
    QTest::qWait(300);
    QCOMPARE(m.checks.size(), 1 + more);
    QCOMPARE(gone(m.history).size(), 1 + more);
    QCOMPARE(ends.count(), 1);
}

void ExitWatchTest::anEndTheCheckSawIsNotCheckedAgain()
{
    // The minute before a check looks at the processes and reads an end
    // whose notice then waits for the event loop; the check comes first and
    // sees the server gone: the notice is not a second check.
    Sleepers server(1);
    Watching m({entry(server.name(), " - Not Found  - Exact Match ")}, Options{QStringLiteral("5"), false});
    m->switchOn();
    QTRY_COMPARE(m->exitWatch().watchedProcesses(), 1);
    m.tick();
    m.tick();
    QVERIFY(m.checks.isEmpty());
    // Ended and reaped, and nothing of the event loop run since.
    server.end(0);
    m.tick();
    QVERIFY(m.checks.isEmpty());
    QCOMPARE(m->exitWatch().watchedProcesses(), 0);
    m.tick();
    QCOMPARE(m.checks.size(), 1);
    QTest::qWait(300);
    QCOMPARE(m.checks.size(), 1);
    QCOMPARE(gone(m.history).size(), 1);
}

void ExitWatchTest::offClosesTheWatch()
{
    Sleepers server(1);
    // A "Found" entry holds no handle; the alert's auto-off closes the others'.
    Watching m(
        {entry(server.name(), " - Not Found  - Exact Match "), entry(server.name(), " - Found  - Contains ")},
        {QStringLiteral("1")});
    m->switchOn();
    QVERIFY(m.alert() && m.alert()->isVisible());
    QVERIFY(!m->isOn());
    QCOMPARE(m->exitWatch().watchedProcesses(), 0);

    // On again, the "Found" entry removed: the "Not Found" entry is watched;
    // Off by hand closes it, and nothing looks again.
    m.setList({entry(server.name(), " - Not Found  - Exact Match ")});
    QCOMPARE(m->exitWatch().watchedProcesses(), 0);
    m->switchOn();
    QTRY_COMPARE(m->exitWatch().watchedProcesses(), 1);
    m->switchOff();
    QCOMPARE(m->exitWatch().watchedProcesses(), 0);
    const qsizetype checksBefore = m.checks.size();
    server.end(0);
    QTest::qWait(300);
    QCOMPARE(m.checks.size(), checksBefore);
    QCOMPARE(m->exitWatch().watchedProcesses(), 0);
}
