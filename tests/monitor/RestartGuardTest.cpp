#include "tests/monitor/MonitorTest.h"

#include "tests/monitor/MonitorTestSupport.h"

#include "monitor/RestartGuard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

using namespace wardkeep;

namespace {

using Kind = RestartGuard::Decision::Kind;

const QString Web = QStringLiteral("web - not found  - exact match  - /srv/start-web");

// Starts the entry's program whenever the guard lets it, its process ending
// `lives` seconds later, until the guard refuses; the kinds it decided, in turn.
QList<Kind> loop(RestartGuard& guard, SteppedClock& clock, qint64 lives, int decisions)
{
    QList<Kind> kinds;
    for (int i = 0; i < decisions; ++i) {
        const RestartGuard::Decision decision = guard.decide(Web, clock.now());
        kinds.append(decision.kind);
        if (decision.kind == Kind::Refuse)
            break;
        if (decision.kind == Kind::Wait) {
            clock.advance(clock.now().secsTo(decision.until));
            continue;
        }
        guard.started(Web, clock.now());
        clock.advance(lives);
    }
    return kinds;
}

} // namespace

void RestartGuardTest::pausesGrowThenTheStartsStop()
{
    SteppedClock clock;
    RestartGuard guard;
    const QDateTime first = clock.now();
    QList<qint64> pauses;
    QList<Kind> kinds;
    for (int i = 0; i < 12 && (kinds.isEmpty() || kinds.last() != Kind::Refuse); ++i) {
        const RestartGuard::Decision decision = guard.decide(Web, clock.now());
        kinds.append(decision.kind);
        if (decision.kind == Kind::Wait) {
            pauses.append(clock.now().secsTo(decision.until));
            QCOMPARE(
                *decision.line(QStringLiteral("/srv/start-web")),
                QStringLiteral("/srv/start-web will be started again at %1: its process ended 0 s after its "
                               "start")
                    .arg(dateTimeText(decision.until)));
            // Asked again before the pause is over (a timed check), it still waits.
            QCOMPARE(guard.decide(Web, clock.now()).kind, Kind::Wait);
            clock.advance(pauses.last());
            continue;
        }
        if (decision.kind == Kind::Start)
            guard.started(Web, clock.now());
    }
    // Started, at once again, then after 1, 2 and 4 s; the fifth start's end stops it.
    QCOMPARE(kinds, (QList<Kind>{Kind::Start, Kind::Start, Kind::Wait, Kind::Start, Kind::Wait, Kind::Start,
                                 Kind::Wait, Kind::Start, Kind::Refuse}));
    QCOMPARE(pauses, (QList<qint64>{1, 2, 4}));
    const RestartGuard::Decision refused = guard.decide(Web, clock.now());
    QCOMPARE(refused.kind, Kind::Refuse);
    QCOMPARE(*refused.line(QStringLiteral("/srv/start-web")),
             QStringLiteral("Not started again: started 5 times in %1 s").arg(first.secsTo(clock.now())));
    // Nor later, however long it stays missing.
    clock.advance(3600);
    QCOMPARE(guard.decide(Web, clock.now()).kind, Kind::Refuse);
    QCOMPARE(refused.line(QString()), refused.line(QString()));
    QVERIFY(!RestartGuard::Decision{}.line(QStringLiteral("/srv/start-web")));
}

void RestartGuardTest::aProcessThatLastsStartsAtOnceButFiveStartsStillStop()
{
    // Ten seconds or more: no pause, but five starts in five minutes are enough.
    SteppedClock clock;
    RestartGuard guard;
    QCOMPARE(loop(guard, clock, 30, 10),
             (QList<Kind>{Kind::Start, Kind::Start, Kind::Start, Kind::Start, Kind::Start, Kind::Refuse}));
    // A quick end after a lasting run is the first of a new row: at once.
    RestartGuard fresh;
    QCOMPARE(loop(fresh, clock, 30, 2), (QList<Kind>{Kind::Start, Kind::Start}));
    QCOMPARE(loop(fresh, clock, 0, 3), (QList<Kind>{Kind::Start, Kind::Start, Kind::Wait}));
}

void RestartGuardTest::startsSpreadWiderThanFiveMinutesGoOn()
{
    SteppedClock clock;
    RestartGuard guard;
    const QList<Kind> kinds = loop(guard, clock, 2 * 60, 20);
    QCOMPARE(kinds.size(), 20);
    QVERIFY(!kinds.contains(Kind::Refuse));
    QVERIFY(!kinds.contains(Kind::Wait));
}

void RestartGuardTest::aSteadyRunOrOffAndOnStartsAfresh()
{
    for (const bool offAndOn : {false, true}) {
        SteppedClock clock;
        RestartGuard guard;
        QCOMPARE(loop(guard, clock, 0, 20).last(), Kind::Refuse);
        if (offAndOn) {
            guard.forget();
        } else {
            // Started by someone else, it runs: seen at each minute, for five.
            for (int minute = 0; minute <= 5; ++minute) {
                guard.seenRunning(Web, clock.now());
                clock.advance(60);
            }
        }
        QCOMPARE(guard.decide(Web, clock.now()).kind, Kind::Start);
    }
    // Seen running for less than five minutes, then missing again: still refused.
    SteppedClock clock;
    RestartGuard guard;
    QCOMPARE(loop(guard, clock, 0, 20).last(), Kind::Refuse);
    guard.seenRunning(Web, clock.now());
    clock.advance(4 * 60);
    guard.seenRunning(Web, clock.now());
    QCOMPARE(guard.decide(Web, clock.now()).kind, Kind::Refuse);
    clock.advance(60);
    guard.seenRunning(Web, clock.now());
    QCOMPARE(guard.decide(Web, clock.now()).kind, Kind::Refuse);
}

void RestartGuardTest::aLoopingEntryIsHeardOnceAMinute()
{
    SteppedClock clock;
    RestartGuard guard;
    const QString other = QStringLiteral("db - not found  - exact match ");
    // Not looping: heard every time.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(guard.mayAlertLoudly(other, clock.now()));
        guard.alertedLoudly(other, clock.now());
    }
    // The first alert of an entry is heard; once its process ends as soon
    // as it is started, at most once a minute.
    QCOMPARE(guard.decide(Web, clock.now()).kind, Kind::Start);
    QVERIFY(guard.mayAlertLoudly(Web, clock.now()));
    guard.alertedLoudly(Web, clock.now());
    guard.started(Web, clock.now());
    clock.advance(2);
    QCOMPARE(guard.decide(Web, clock.now()).kind, Kind::Start);
    QVERIFY(!guard.mayAlertLoudly(Web, clock.now()));
    clock.advance(57);
    QVERIFY(!guard.mayAlertLoudly(Web, clock.now()));
    clock.advance(1);
    QVERIFY(guard.mayAlertLoudly(Web, clock.now()));
}

void CrashLoopTest::aProgramThatEndsAtOnceIsStartedFiveTimesAtMost()
{
    // The entry's program is its process, and it ends as soon as it is up.
    QTemporaryDir dir;
    const QString name = QStringLiteral("wk-crashing-%1").arg(QCoreApplication::applicationPid());
    const QString path = dir.filePath(name);
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), path));
    const QString program = QStringLiteral("\"%1\" 0.05").arg(path);
    Options options{QStringLiteral("5"), false};
    options.mail = true;
    Watching m({entry(name, " - Not Found  - Exact Match ", program)}, options);
    QElapsedTimer clock;
    clock.start();
    // The first check finds it missing: N = 1 for the On, then minutes apart.
    options.interval = QStringLiteral("1");
    m.choose(options);
    m->switchOn();
    options.interval = QStringLiteral("5");
    m.choose(options);
    const auto starts = [&] {
        return int(std::count_if(m.history.cbegin(), m.history.cend(), [](const QString& line) {
            return line.startsWith(QStringLiteral("Started "));
        }));
    };
    QList<qint64> times;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() &&
           !m.history.last().startsWith(QStringLiteral("Not started again: started 5 times in "))) {
        const int before = starts();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        if (starts() > before)
            times.append(clock.elapsed());
    }
    QVERIFY2(m.history.last().startsWith(QStringLiteral("Not started again: started 5 times in ")),
             qPrintable(m.history.join(u'\n')));
    QCOMPARE(starts(), 5);
    // The pauses between the starts grow: at once, then about 1, 2 and 4 s.
    QVERIFY2(times.size() >= 4, qPrintable(m.history.join(u'\n')));
    for (qsizetype i = 2; i < times.size(); ++i)
        QVERIFY2(times[i] - times[i - 1] > times[i - 1] - times[i - 2], qPrintable(QString::number(i)));
    // Heard once; the history and the notifications have the rest.
    QCOMPARE(m.mails.size(), 1);
    // And never again while it stays so.
    QTest::qWait(1500);
    QCOMPARE(starts(), 5);
    QCOMPARE(m->exitWatch().watchedProcesses(), 0);
}
