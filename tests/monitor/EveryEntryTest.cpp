/*
 * Runs the monitor on lists of two and twelve entries and checks that one entry in alarm neither
 * hides nor delays the others. Each test builds a Watching from entries and options, switches it
 * on for a first check, then brings about a change by killing or starting a process. The outcome
 * is read from the alert window's text, the history and the mails, which need not agree: the
 * window may shorten or replace what the other two keep. Expected times come from the test's own
 * clock, so whole lines can be compared exactly.
 */
#include "tests/monitor/MonitorTest.h"

#include "tests/monitor/MonitorTestSupport.h"
#include "tests/notify/MailPeers.h"

#include "engine/ProcessExitWatch.h"
#include "notify/MailSender.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

using namespace wardkeep;

namespace {

// The records of what was seen, one line each, without their times.
QStringList seen(const QStringList& history)
{
    QStringList lines;
    for (const QString& line : history) {
        // The two blanks before "at" are part of the record's wording. Lines telling of a started
        // program or of a process running again lack this text and are dropped.
        if (line.contains(QStringLiteral(" was not found  at ")))
            lines.append(line.left(line.indexOf(QStringLiteral(" was "))));
    }
    return lines;
}

} // namespace

void EveryEntryTest::initTestCase()
{
    // Sound goes to a file through SDL's disk driver, so no audio device is needed. SDL reads
    // these variables when audio is opened, hence before any test runs.
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE",
            QFile::encodeName(QDir::temp().filePath(QStringLiteral("wk-monitor-sound.raw"))));
}

void EveryEntryTest::aSecondServiceIsToldAndStartedBesideOneGoneForGood()
{
    SmtpPeer peer(SmtpPeer::Mode::Plain);
    QVERIFY2(peer.port(), qPrintable(peer.startupError()));
    // The first entry's process never runs, and its program does not bring
    // it; the second's program starts its process again.
    Sleepers server(1);
    // What the entry's program starts outlives the test unless ended here.
    const auto restarted = qScopeGuard([&] {
        // The processes are looked up when the guard fires, so the restarted one is found under
        // its new id. Locals are destroyed in reverse order, so the monitor is gone by then and
        // cannot start another.
        for (qint64 pid : processesOf(server.program()))
            ::kill(pid_t(pid), SIGKILL);
    });
    QTemporaryDir scripts;
    const QString marker = scripts.filePath(QStringLiteral("tried"));
    const QString gone = QStringLiteral("wk-a-gone-%1").arg(QCoreApplication::applicationPid());
    const QString restart = QStringLiteral("\"%1\" 600").arg(server.program());
    Options options{QStringLiteral("1"), false};
    options.mail = true;
    Watching m({entry(gone, " - Not Found  - Exact Match ", markerProgram(scripts.path(), marker)),
                entry(server.name(), " - Not Found  - Exact Match ", restart)},
               options);
    m.sendMail = [&](const QString& text) {
        MailFields fields;
        fields.smtp = QStringLiteral("127.0.0.1:%1").arg(peer.port());
        fields.from = QStringLiteral("alerts@wardkeep.test");
        fields.to = QStringLiteral("ops@example.test");
        fields.subject = QStringLiteral("Wardkeep");
        fields.message = QStringLiteral("Something stopped.\n\n") + text;
        // A failed check here returns from the lambda only; the test is marked as failed but runs
        // on.
        QVERIFY(!sendMail(fields));
    };
    // On checks at once: the first entry alone holds, and its program runs.
    m->switchOn();
    QCOMPARE(seen(m.history), QStringList{gone});
    QTRY_VERIFY(QFile::exists(marker));
    options.interval = QStringLiteral("5");
    m.choose(options);
    // Only the second entry has a process to watch. The kill below must wait for this, or the
    // death could come before the watch is in place.
    QTRY_COMPARE(m->exitWatch().watchedProcesses(), 1);
    const QList<qint64> before = processesOf(server.program());
    QCOMPARE(before.size(), 1);
    m.history.clear();
    m.clock.advance();

    // The second service dies: both entries are told, the second's program
    // brings its process back.
    server.kill(0);
    // The list is empty between the death and the restart, so being different from before is not
    // enough.
    QTRY_VERIFY_WITH_TIMEOUT(
        !processesOf(server.program()).isEmpty() && processesOf(server.program()) != before, 5000);
    const QString when = dateTimeText(m.clock.now());
    const QStringList lines = m.alertText().split(u'\n');
    // Each entry gives two lines, what was not found and what was started, in the order of the
    // list.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], gone + QStringLiteral(" was not found  at ") + when);
    QVERIFY2(lines[1].startsWith(QStringLiteral("Started ")), qPrintable(lines[1]));
    QCOMPARE(lines[2], server.name().toLower() + QStringLiteral(" was not found  at ") + when);
    QCOMPARE(lines[3], QStringLiteral("Started ") + restart + QStringLiteral(" at ") + when);
    QCOMPARE(seen(m.history), (QStringList{gone, server.name().toLower()}));
    // One mail came from the first check, one from the death.
    QCOMPARE(peer.recordCount(), 2);
    QString body = peer.lastRecord()[QStringLiteral("body")].toString();
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(body.trimmed(), QStringLiteral("Something stopped.\n\n") + lines.join(u'\n'));
    // One alert for the one death.
    QTest::qWait(300);
    QCOMPARE(peer.recordCount(), 2);
}

void EveryEntryTest::theWindowShowsWhatFitsAndCountsTheRest()
{
    QStringList entries;
    for (int i = 0; i < 12; ++i)
        entries.append(entry(QStringLiteral("wk-gone-%1-%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(i, 2, 10, QChar(u'0')),
                             " - Not Found  - Exact Match "));
    Options options{QStringLiteral("1"), false};
    options.mail = true;
    Watching m(entries, options);
    m->switchOn();
    QVERIFY(m.alert() && m.alert()->isVisible());
    const QStringList shown = m.alertText().split(u'\n');
    const QString when = dateTimeText(m.clock.now());
    // The first lines are the first entries', the last one counts the rest.
    QVERIFY2(shown.size() > 1 && shown.size() < 12, qPrintable(m.alertText()));
    // The last line is the count, so the loop stops one short of it. An entry's name is what
    // precedes its first " - "; the hyphens inside these names have no blanks around them.
    for (qsizetype i = 0; i + 1 < shown.size(); ++i)
        QCOMPARE(shown[i], entries[i].section(QStringLiteral(" - "), 0, 0) +
                               QStringLiteral(" was not found  at ") + when);
    // With five lines shown, four are entries and the last must read "and 8 more": 12 - (5 - 1).
    QCOMPARE(shown.last(), QStringLiteral("and %1 more \u2014 see History").arg(12 - (shown.size() - 1)));
    QLabel* label = m.alert()->LabelQQQQ;
    QVERIFY(label->heightForWidth(label->width()) <= label->height());
    // The history and the mail tell every one.
    QCOMPARE(seen(m.history).size(), 12);
    QCOMPARE(m.mails.size(), 1);
    QCOMPARE(m.mails[0].split(u'\n').size(), 12);
}

void EveryEntryTest::eachEntrysAllClearInItsTime()
{
    OwnProcess first;
    OwnProcess second;
    Options options{QStringLiteral("1"), false};
    options.mail = true;
    Watching m({entry(first.name(), " - Not Found  - Exact Match "),
                entry(second.name(), " - Not Found  - Exact Match ")},
               options);
    m->switchOn();
    QCOMPARE(seen(m.history).size(), 2);
    // Drops the first check's mail, so the comparison below covers the next tick alone.
    m.mails.clear();

    QVERIFY(first.start());
    m.tick();
    const QString firstBack =
        first.name() + QStringLiteral(" is running again at ") + dateTimeText(m.clock.now());
    QVERIFY(m.history.contains(firstBack));
    // The second still holds: told again, after the first's all-clear.
    const QString secondGone =
        second.name() + QStringLiteral(" was not found  at ") + dateTimeText(m.clock.now());
    QCOMPARE(m.mails, (QStringList{firstBack, secondGone}));
    // The window holds only the entry still missing, although the all-clear was mailed too.
    QCOMPARE(m.alertText(), secondGone);

    QVERIFY(second.start());
    m.tick();
    const QString secondBack =
        second.name() + QStringLiteral(" is running again at ") + dateTimeText(m.clock.now());
    QCOMPARE(m.alertText(), secondBack);
    QCOMPARE(m.mails.last(), secondBack);
    // With both processes running, a further tick leaves the last all-clear on show without
    // raising the alert again.
    m.tick();
    QCOMPARE(m.alertText(), secondBack);
    QVERIFY(!m->alertRaised());
}
