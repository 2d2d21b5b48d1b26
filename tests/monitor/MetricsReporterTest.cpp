/*
 * Attaches a MetricsReporter to a real monitor and reads back the text file it writes, comparing
 * single series with what the checks, alerts, program starts and list edits should have left
 * there. The first test follows two entries with real processes through On, a server's end and
 * restart, a list edit and Off. The second points the reporter at a path that cannot be a folder.
 * The reporter is made after the monitor it listens to and given its directory last. The tests
 * poll for the file's contents with QTRY macros before reading them.
 */
#include "tests/monitor/MonitorTest.h"

#include "tests/monitor/MonitorTestSupport.h"

#include "monitor/MetricsReporter.h"

#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace wardkeep;

namespace {

// The file's series, each line's value by everything before it.
QHash<QByteArray, QByteArray> series(const QString& path)
{
    QHash<QByteArray, QByteArray> values;
    QFile file(path);
    // A file that does not exist yet gives an empty map, so a polling caller just tries again.
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The last blank ends the key, so blanks inside an entry's name stay in it: x{entry="a b"}
        // 2 gives the key x{entry="a b"} and the value 2. An empty line has no blank and is
        // skipped.
        const qsizetype blank = line.lastIndexOf(' ');
        if (!line.startsWith('#') && blank > 0)
            values.insert(line.left(blank), line.mid(blank + 1));
    }
    return values;
}

// The key must match the file byte for byte, so the label order here is part of what is tested.
// The name goes in without escaping.
QByteArray of(const char* family, const QString& name, const char* condition, const char* match = "exact")
{
    return QByteArray(family) + "{entry=\"" + name.toUtf8() + "\",condition=\"" + condition + "\",match=\"" +
           match + "\"}";
}

} // namespace

void MetricsReporterTest::initTestCase()
{
    qputenv("SDL_AUDIODRIVER", "dummy");
}

void MetricsReporterTest::followsChecksAlertsStartsAndListEdits()
{
    // The first entry's server is ended, and its program starts it again; the
    // second entry's process runs all along, so it alerts at every check.
    Sleepers server(2);
    Sleepers other(1);
    // A failed QCOMPARE returns early, so the restarted server is killed by a guard. It is
    // declared before the monitor and so runs after the monitor is gone, when these kills can no
    // longer cause another restart.
    const auto restarted = qScopeGuard([&] {
        for (qint64 pid : processesOf(server.program()))
            ::kill(pid_t(pid), SIGKILL);
    });
    const QString a = server.name();
    const QString b = other.name();
    Watching m({entry(a, " - Not Found  - Exact Match ", QStringLiteral("\"%1\" 600").arg(server.program())),
                entry(b, " - Found  - Exact Match ")},
               Options{QStringLiteral("1"), false});
    QTemporaryDir dir;
    MetricsReporter reporter(m.monitor(), [&](const HistoryEvent& event) { m.history.append(event.text); });
    reporter.setDirectory(dir.path());
    const QString file = reporter.textfile().filePath();
    // Reads the file afresh at every call, for polling; s below is one snapshot, so the values
    // compared from it belong together.
    const auto file_ = [&] { return series(file); };

    // Listed, not yet checked: nothing is claimed about what holds.
    QTRY_COMPARE(file_().value("wardkeep_monitoring"), "0");
    QHash<QByteArray, QByteArray> s = file_();
    QCOMPARE(s.value(of("wardkeep_entry_alerts_total", a, "not_found")), "0");
    QCOMPARE(s.value(of("wardkeep_entry_program_starts_total", a, "not_found")), "0");
    // An entry without a program has no start count at all, not a count of 0.
    QVERIFY(!s.contains(of("wardkeep_entry_program_starts_total", b, "found")));
    QVERIFY(!s.contains(of("wardkeep_entry_holds", a, "not_found")));
    QVERIFY(!s.contains("wardkeep_last_check_timestamp_seconds"));

    // On checks at once: the second entry holds and alerts.
    m->switchOn();
    QTRY_COMPARE(file_().value("wardkeep_monitoring"), "1");
    s = file_();
    QCOMPARE(s.value("wardkeep_last_check_timestamp_seconds"),
             QByteArray::number(m.clock.now().toSecsSinceEpoch()));
    QCOMPARE(s.value("wardkeep_interval_minutes"), "1");
    // This tells whether the condition holds, not whether the process runs: two processes make
    // "not found" 0, while one process makes "found" 1.
    QCOMPARE(s.value(of("wardkeep_entry_holds", a, "not_found")), "0");
    QCOMPARE(s.value(of("wardkeep_entry_processes", a, "not_found")), "2");
    QCOMPARE(s.value(of("wardkeep_entry_holds", b, "found")), "1");
    QCOMPARE(s.value(of("wardkeep_entry_processes", b, "found")), "1");
    QCOMPARE(s.value(of("wardkeep_entry_alerts_total", b, "found")), "1");
    QCOMPARE(s.value(of("wardkeep_entry_alerts_total", a, "not_found")), "0");

    // The server's last process ends: the check at its end alerts of both,
    // and the first entry's program starts the server again.
    QTRY_COMPARE(m->exitWatch().watchedProcesses(), 2);
    // Without this step the new check's timestamp could equal the first one's, and the comparison
    // below would prove nothing.
    m.clock.advance(10);
    server.end(0);
    server.end(1);
    QTRY_COMPARE(file_().value(of("wardkeep_entry_program_starts_total", a, "not_found")), "1");
    s = file_();
    QCOMPARE(s.value(of("wardkeep_entry_alerts_total", a, "not_found")), "1");
    QCOMPARE(s.value(of("wardkeep_entry_alerts_total", b, "found")), "2");
    QCOMPARE(s.value(of("wardkeep_entry_holds", a, "not_found")), "1");
    // Still 0 although the program has been started again: the value is what the last check saw.
    QCOMPARE(s.value(of("wardkeep_entry_processes", a, "not_found")), "0");
    QCOMPARE(s.value("wardkeep_last_check_timestamp_seconds"),
             QByteArray::number(m.clock.now().toSecsSinceEpoch()));

    // An entry added ahead of both in the list: each count stays with its
    // entry, and the new one says nothing of what holds until it is checked.
    const QString c = QStringLiteral("0wk-added-%1").arg(QCoreApplication::applicationPid());
    // Both older entries move down one place, so counts kept by position would turn up under the
    // wrong entry.
    m.setList(sorted({entry(c, " - Not Found  - Exact Match "), m->watchList()[0], m->watchList()[1]}));
    QTRY_VERIFY(file_().contains(of("wardkeep_entry_alerts_total", c, "not_found")));
    s = file_();
    QCOMPARE(s.value(of("wardkeep_entry_alerts_total", c, "not_found")), "0");
    QVERIFY(!s.contains(of("wardkeep_entry_holds", c, "not_found")));
    QCOMPARE(s.value(of("wardkeep_entry_alerts_total", a, "not_found")), "1");
    QCOMPARE(s.value(of("wardkeep_entry_program_starts_total", a, "not_found")), "1");
    QCOMPARE(s.value(of("wardkeep_entry_alerts_total", b, "found")), "2");

    m->switchOff();
    QTRY_COMPARE(file_().value("wardkeep_monitoring"), "0");
    // The reporter's own events go into this history too, so a failed write would show here.
    QVERIFY2(!m.history.join(u'\n').contains(QStringLiteral("metrics")), qPrintable(m.history.join(u'\n')));
}

void MetricsReporterTest::aFolderThatCannotBeWrittenIsToldOnceAndMonitoringGoesOn()
{
    // A file where the folder should be.
    QTemporaryDir dir;
    // Nothing can be created below a plain file, even by root, which removed write permissions
    // would not ensure.
    const QString notAFolder = dir.filePath(QStringLiteral("metrics"));
    QFile plain(notAFolder);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    Watching m({entry(Missing, " - Not Found  - Exact Match ")}, Options{QStringLiteral("1"), false});
    MetricsReporter reporter(m.monitor(), [&](const HistoryEvent& event) {
        // On a mismatch this leaves only the lambda, but the test is still marked as failed.
        QCOMPARE(event.kind, HistoryEvent::Kind::MetricsFailed);
        m.history.append(event.text);
    });
    reporter.setDirectory(notAFolder);
    m->switchOn();
    const auto told = [&] { return m.history.filter(QStringLiteral("The metrics file")).size(); };
    QTRY_COMPARE(told(), 1);
    for (int i = 0; i < 3; ++i) {
        m.tick();
        QVERIFY(m.checked());
        // Lets each write attempt finish before the next tick, so that a repeated message would
        // have its chance to appear before the final count.
        QTRY_VERIFY(!reporter.textfile().busy());
    }
    QCOMPARE(told(), 1);
    QVERIFY(m->isOn());
    // The trouble with the file must not count as a failed step of the monitor.
    QVERIFY(m.failures.isEmpty());
    QVERIFY(m.history.filter(QStringLiteral("The metrics file")).first().contains(notAFolder));
}
