// The metrics file as Prometheus gets it: Debian's node_exporter, on
// 127.0.0.1 with only its textfile collector, reads what the writer wrote, and
// the test scrapes /metrics as a Prometheus server would.

#include "notify/MetricsTextfile.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

using namespace wardkeep;

namespace {

// One exporter for the test, ended by its own process id when the test ends.
class Exporter
{
public:
    // Returns without waiting for the exporter to listen; scrape() does the waiting. If no port
    // can be had, the process is never started and scrape() returns nothing at once.
    explicit Exporter(const QString& directory)
    {
        // A port free a moment ago; the exporter's start-up is checked below.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return;
        m_port = probe.serverPort();
        // Closing the probe frees the port, which the exporter has to bind itself.
        probe.close();
        // Puts standard error into the same stream, so log() returns both outputs.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(NODE_EXPORTER),
                        {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(m_port),
                         QStringLiteral("--collector.disable-defaults"),
                         QStringLiteral("--collector.textfile"),
                         QStringLiteral("--collector.textfile.directory=") + directory,
                         QStringLiteral("--web.disable-exporter-metrics")});
        // Keeps a proxy configured on the machine from catching requests meant for 127.0.0.1.
        m_manager.setProxy(QNetworkProxy::NoProxy);
    }
    ~Exporter()
    {
        // Waiting after the kill lets QProcess see the exit before it is destroyed. In the test
        // the exporter is declared after the temporary folder, so it ends before the folder is
        // removed.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The exporter's page, or nothing once it has not answered for 10 s.
    std::optional<QByteArray> scrape()
    {
        // Early attempts may be refused while the exporter is still starting, so they are repeated
        // every 50 ms. A process that has exited ends the loop early; the event loop inside get()
        // is what lets state() notice that. The deadline is checked only between attempts, so a
        // last request may run up to its own time-out beyond it.
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            if (std::optional<QByteArray> page = get())
                return page;
            QThread::msleep(50);
        }
        return std::nullopt;
    }

    // Reading empties the buffer, so a second call returns only what was printed since the first.
    QByteArray log() { return m_process.readAll(); }

private:
    std::optional<QByteArray> get()
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(m_port)));
        // A stalled transfer is aborted after 5 s, which also emits finished() and so ends the
        // loop below.
        request.setTransferTimeout(5000);
        QNetworkReply* reply = m_manager.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // Deletion waits until control is back in an event loop, so the reply can still be read
        // below.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError)
            return std::nullopt;
        return reply->readAll();
    }

    quint16 m_port = 0;
    QProcess m_process;
    QNetworkAccessManager m_manager;
};

// Sets just the fields given here; alerts, programStarts and startsProgram keep their defaults
// until the test changes them.
MetricsEntry entry(const QString& name, Condition condition, MatchMode match, qint64 processes)
{
    MetricsEntry e;
    e.name = name;
    e.condition = condition;
    e.match = match;
    e.processes = processes;
    return e;
}

bool settle(MetricsTextfile& writer)
{
    // An idle writer may have no further signal to send, and waiting for one would then use up the
    // 10 s and report failure. False means the writer did not settle in time.
    if (!writer.busy())
        return true;
    QSignalSpy settled(&writer, &MetricsTextfile::settled);
    return settled.wait(10000);
}

// The exporter's lines for Wardkeep's families and for how its reading went.
QByteArrayList linesOf(const QByteArray& page)
{
    QByteArrayList lines;
    // Comment lines such as "# HELP" start with '#', so they drop out. The page's own order is
    // kept, and the full comparison in the test depends on it.
    for (const QByteArray& line : page.split('\n')) {
        if (line.startsWith("wardkeep_") || line.startsWith("node_textfile_scrape_error"))
            lines.append(line);
    }
    return lines;
}

} // namespace

TEST(MetricsExporter, ScrapesWhatWasWritten)
{
    ASSERT_TRUE(QFileInfo(QStringLiteral(NODE_EXPORTER)).isExecutable())
        << "Debian's prometheus-node-exporter is missing: scripts/setup.sh test installs it";
    QTemporaryDir dir;
    MetricsTextfile writer(dir.path());
    // Watches from before the first update, so the count checked at the end covers both writes.
    QSignalSpy failures(&writer, &MetricsTextfile::failed);

    MetricsState state;
    state.monitoring = true;
    // Milliseconds here, seconds in the file: 1,766,000,000,000 / 1000 = 1,766,000,000, which the
    // exporter prints as 1.766e+09.
    state.lastCheckMsecs = 1'766'000'000'000;
    state.intervalMinutes = 5;
    MetricsEntry server =
        entry(QStringLiteral("webhook_server.py"), Condition::NotFound, MatchMode::CommandLine, 0);
    // Only this entry starts a program, so it alone gets a program_starts_total line on the page.
    server.startsProgram = true;
    // The counts are chosen to give both outcomes. NotFound holds with 0 processes
    // (webhook_server.py) and not with 1 (sshd), while Found holds with 2.
    state.entries = {
        server,
        entry(QStringLiteral("sshd"), Condition::NotFound, MatchMode::Exact, 1),
        // Everything the format escapes or keeps inside the quotes.
        entry(QStringLiteral("say \"hi\" C:\\tools\tnow"), Condition::Found, MatchMode::Contains, 2),
    };
    writer.update(state);
    // The write must be finished before the exporter is asked, or the first page could lack the
    // file's lines.
    ASSERT_TRUE(settle(writer));

    Exporter exporter(dir.path());
    std::optional<QByteArray> page = exporter.scrape();
    ASSERT_TRUE(page) << exporter.log().toStdString();
    // The exporter writes each series' labels in name order, and escapes as
    // we do: the odd name comes back byte for byte.
    EXPECT_EQ(
        linesOf(*page),
        (QByteArrayList{
            R"(node_textfile_scrape_error 0)",
            R"(wardkeep_entry_alerts_total{condition="found",entry="say \"hi\" C:\\tools)"
            "\t"
            R"(now",match="partial"} 0)",
            R"(wardkeep_entry_alerts_total{condition="not_found",entry="sshd",match="exact"} 0)",
            R"(wardkeep_entry_alerts_total{condition="not_found",entry="webhook_server.py",match="command_line"} 0)",
            R"(wardkeep_entry_holds{condition="found",entry="say \"hi\" C:\\tools)"
            "\t"
            R"(now",match="partial"} 1)",
            R"(wardkeep_entry_holds{condition="not_found",entry="sshd",match="exact"} 0)",
            R"(wardkeep_entry_holds{condition="not_found",entry="webhook_server.py",match="command_line"} 1)",
            R"(wardkeep_entry_processes{condition="found",entry="say \"hi\" C:\\tools)"
            "\t"
            R"(now",match="partial"} 2)",
            R"(wardkeep_entry_processes{condition="not_found",entry="sshd",match="exact"} 1)",
            R"(wardkeep_entry_processes{condition="not_found",entry="webhook_server.py",match="command_line"} 0)",
            R"(wardkeep_entry_program_starts_total{condition="not_found",entry="webhook_server.py",match="command_line"} 0)",
            R"(wardkeep_interval_minutes 5)",
            R"(wardkeep_last_check_timestamp_seconds 1.766e+09)",
            R"(wardkeep_monitoring 1)",
        }))
        << page->toStdString();

    // The next check: the server was started again and has alerted twice.
    state.entries[0].alerts = 2;
    state.entries[0].programStarts = 2;
    // One running process turns the NotFound entry's holds value from 1 to 0, while its two
    // counters go to 2.
    state.entries[0].processes = 1;
    writer.update(state);
    ASSERT_TRUE(settle(writer));
    // The same exporter process serves the new values, since its textfile collector reads the
    // folder at each scrape.
    page = exporter.scrape();
    ASSERT_TRUE(page);
    const QByteArrayList lines = linesOf(*page);
    // Checks just the three changed series and the error flag; the full page was compared above.
    for (
        const char* line : {
            R"(wardkeep_entry_alerts_total{condition="not_found",entry="webhook_server.py",match="command_line"} 2)",
            R"(wardkeep_entry_program_starts_total{condition="not_found",entry="webhook_server.py",match="command_line"} 2)",
            R"(wardkeep_entry_holds{condition="not_found",entry="webhook_server.py",match="command_line"} 0)",
            R"(node_textfile_scrape_error 0)",
        })
        EXPECT_TRUE(lines.contains(line)) << line << "\n" << page->toStdString();
    EXPECT_EQ(failures.count(), 0);
}
