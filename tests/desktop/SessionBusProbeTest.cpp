/*
 * Hands probeSessionBus() an address and a deadline 300 ms away and checks its verdict. The first
 * test tries forms of address against a real dbus-daemon, a socket that never speaks and a path
 * where nothing listens; the second uses a scripted bus that goes wrong at the stage its row
 * names. Both wait for their bus to print a line before probing, and stop it before the first
 * check on the result, since a failed check returns at once. Both also bound the time taken.
 */
#include "tests/desktop/SessionBusProbeTest.h"

#include "desktop/SessionBusProbe.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace wardkeep;

// Lets the enum travel through the test data columns. The macro has to stand outside any
// namespace, hence the qualified name.
Q_DECLARE_METATYPE(wardkeep::BusAnswer)

namespace {

// Accepts connections into its backlog and never says a word.
class SilentSocket
{
public:
    // Nothing ever calls accept(): the kernel completes a connection to a listening Unix socket
    // while its backlog has room, so a client connects and can write, then waits for a reply that
    // never comes. That is how a hung daemon looks from outside.
    explicit SilentSocket(const QByteArray& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // The zeroed structure supplies the NUL that ends the path, as the copy below does not
        // bring one. The path must therefore be shorter than sun_path.
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::memcpy(where.sun_path, path.constData(), path.size());
        // bind() creates the socket file, and listen() is tried only if that worked. A failed
        // socket() also ends here as not listening, because bind() then fails on the bad
        // descriptor.
        m_listening = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0 &&
                      ::listen(m_fd, 8) == 0;
    }
    ~SilentSocket() { ::close(m_fd); }
    bool listening() const { return m_listening; }

private:
    int m_fd;
    bool m_listening = false;
};

} // namespace

void SessionBusProbeTest::answersForEachAddressForm_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<wardkeep::BusAnswer>("expected");
    // {live}: the live daemon's socket, {silent}: the silent one, {dir}: their folder.
    QTest::newRow("live daemon") << "unix:path={live},guid=0123" << BusAnswer::Answers;
    // %2f is an escaped slash, so this is the live socket's path once decoded. The second address
    // leads nowhere, and the row still passes because the first one answers.
    QTest::newRow("escaped path, first of two")
        << "unix:path={dir}%2flive;unix:path=/nowhere" << BusAnswer::Answers;
    QTest::newRow("unset: the runtime folder's bus") << QString() << BusAnswer::Answers;
    QTest::newRow("hung daemon") << "unix:path={silent}" << BusAnswer::Silent;
    // No file exists at this path, so connecting fails at once. That is told apart from a socket
    // that accepts and stays silent.
    QTest::newRow("no daemon") << "unix:path={dir}/none" << BusAnswer::Absent;
    QTest::newRow("another transport") << "tcp:host=127.0.0.1,port=9" << BusAnswer::Unknown;
}

void SessionBusProbeTest::answersForEachAddressForm()
{
    QFETCH(QString, address);
    QFETCH(wardkeep::BusAnswer, expected);
    QTemporaryDir scratch;
    const QString live = scratch.filePath(QStringLiteral("live"));
    const QString silent = scratch.filePath(QStringLiteral("silent"));
    // With XDG_RUNTIME_DIR set to this folder below, its "bus" entry leads to the live daemon. The
    // link is made before the socket exists, which a symbolic link allows.
    QVERIFY(QFile::link(live, scratch.filePath(QStringLiteral("bus"))));

    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nosyslog"),
                  QStringLiteral("--address=unix:path=") + live, QStringLiteral("--print-address=1")});
    QVERIFY2(daemon.waitForStarted(10000), qPrintable(daemon.errorString()));
    // The daemon prints its address once it listens, so a line here means the probe can connect.
    QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine(), 10000);
    SilentSocket hung(QFile::encodeName(silent));
    QVERIFY(hung.listening());
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch.path()));

    QElapsedTimer clock;
    clock.start();
    // The replacements work on a copy, which turns "unix:path={dir}/none" into a path in this
    // run's folder. The deadline is a point in time, not a length, and is computed as the call is
    // made.
    const BusCheck check = probeSessionBus(QString(address)
                                               .replace(QStringLiteral("{live}"), live)
                                               .replace(QStringLiteral("{silent}"), silent)
                                               .replace(QStringLiteral("{dir}"), scratch.path())
                                               .toUtf8(),
                                           std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    const qint64 took = clock.elapsed();
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    daemon.terminate();
    daemon.waitForFinished(10000);
    QCOMPARE(check.answer, expected);
    // Not a measure of speed: only that a silent daemon cannot hold the start.
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
}

// Silent is for a bus that is still connected but has not given the needed reply by the deadline;
// Broken is for one that replies wrongly, refuses or hangs up. The detail names the stage that was
// reached.
void SessionBusProbeTest::misbehavingBusIsToldApart_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<wardkeep::BusAnswer>("expected");
    QTest::addColumn<QString>("detail");
    QTest::newRow("never a word") << "silent" << BusAnswer::Silent << "did not answer the login in time";
    QTest::newRow("no bus talk") << "garbage" << BusAnswer::Broken << "answered the login with";
    QTest::newRow("login refused") << "reject-login" << BusAnswer::Broken << "answered the login with";
    QTest::newRow("hangs up after the login")
        << "close-after-login" << BusAnswer::Broken << "closed the connection at the offer to pass";
    QTest::newRow("stalls after the login's OK")
        << "stall-after-login" << BusAnswer::Silent << "did not answer the offer to pass file descriptors";
    QTest::newRow("never answers Hello") << "stall-at-hello" << BusAnswer::Silent << "did not answer Hello";
    // Traffic alone is no answer: the deadline has to hold even while messages keep coming in, so
    // it cannot start afresh with each one.
    QTest::newRow("floods signals at Hello")
        << "flood-at-hello" << BusAnswer::Silent << "did not answer Hello";
    QTest::newRow("hangs up at Hello")
        << "close-at-hello" << BusAnswer::Broken << "closed the connection at Hello";
    QTest::newRow("refuses Hello") << "refuse-hello" << BusAnswer::Broken << "refused Hello";
    QTest::newRow("answers Hello, then nothing")
        << "stall-at-call" << BusAnswer::Silent << "did not answer a call after Hello";
    // RequestName is Qt's call, bounded there: the connection itself is whole.
    QTest::newRow("all but RequestName") << "stall-at-request-name" << BusAnswer::Answers << "";
    // Passing file descriptors is optional, so a refusal of it leaves the bus usable, unlike a
    // refusal of Hello.
    QTest::newRow("no file descriptors, else fine") << "fd-error" << BusAnswer::Answers << "";
}

void SessionBusProbeTest::misbehavingBusIsToldApart()
{
    QFETCH(QString, mode);
    QFETCH(wardkeep::BusAnswer, expected);
    QFETCH(QString, detail);
    QTemporaryDir scratch;
    QProcess bus;
    // The script's errors go straight to the test's own error output, so a failure to start it can
    // be seen there.
    bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bus.start(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral(FAKE_SESSION_BUS), mode, scratch.filePath(QStringLiteral("bus")),
               QStringLiteral("1")});
    QVERIFY2(bus.waitForStarted(10000), qPrintable(bus.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), 10000);
    const QByteArray address = bus.readLine().trimmed();

    QElapsedTimer clock;
    clock.start();
    const BusCheck check =
        probeSessionBus(address, std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    const qint64 took = clock.elapsed();
    // kill() does not depend on the script reacting, which may be stalled or flooding at this
    // point.
    bus.kill();
    bus.waitForFinished(10000);
    QCOMPARE(check.answer, expected);
    // The detail is compared by its beginning, because some texts go on with what the bus sent.
    // Rows that expect a working bus want no detail at all.
    QVERIFY2(detail.isEmpty() ? check.detail.isEmpty() : check.detail.startsWith(detail),
             qPrintable(check.detail));
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
}
