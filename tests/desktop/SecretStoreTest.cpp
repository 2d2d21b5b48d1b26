/*
 * Starts a D-Bus daemon for the test alone, makes it the session bus through
 * DBUS_SESSION_BUS_ADDRESS, and checks what SecretStore::probe() answers when a keyring runs,
 * could be started, is missing, or when the bus itself has gone. The state of the bus and the
 * variable are settled before the store is created. The answer comes through the answered signal,
 * and the test then checks that asking had no side effects.
 */
#include "tests/desktop/SecretStoreTest.h"

#include "desktop/SecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace wardkeep;

namespace {

// A failed check in here marks the test as failed but returns from this function alone, so the
// caller carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A session bus of the test's own. With a keyring the bus can start, starting
// it leaves a mark beside the bus's files.
class PrivateBus
{
public:
    explicit PrivateBus(bool activatableKeyring)
    {
        const QDir dir(m_dir.path());
        QByteArray services;
        if (activatableKeyring) {
            QVERIFY(dir.mkpath(QStringLiteral("services")));
            // Exec is touch instead of a keyring, so if the bus ever starts the service, the mark
            // file appears and nothing takes the name.
            writeFile(dir.filePath(QStringLiteral("services/org.freedesktop.secrets.service")),
                      "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/usr/bin/touch " +
                          QFile::encodeName(startedMark()) + "\n");
            services = "<servicedir>" + QFile::encodeName(dir.filePath(QStringLiteral("services"))) +
                       "</servicedir>";
        }
        writeFile(dir.filePath(QStringLiteral("bus.conf")),
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:dir=" +
                      QFile::encodeName(m_dir.path()) + "</listen><auth>EXTERNAL</auth>" + services +
                      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // --nofork keeps the daemon a direct child, so that terminate() reaches it. The address
        // has to be read from its output because unix:dir= lets the daemon choose the socket's
        // name.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                        QStringLiteral("--config-file=") + dir.filePath(QStringLiteral("bus.conf"))});
        // If nothing is printed in time the address stays empty, which the test checks before
        // going on.
        if (m_daemon.waitForReadyRead(10000))
            m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    }

    ~PrivateBus()
    {
        m_daemon.terminate();
        // The wait matters to the row that drops the bus: once the destructor returns, the daemon
        // has ended and its address is dead. It also lets the daemon finish before its folder is
        // removed.
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }

    QString address() const { return m_address; }
    QString startedMark() const { return QDir(m_dir.path()).filePath(QStringLiteral("keyring-started")); }

private:
    // Declared first, so the folder exists before the constructor writes into it and is removed
    // after the process object is gone.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

} // namespace

void SecretStoreTest::probeAsksTheBusAlone_data()
{
    QTest::addColumn<QString>("keyring");
    QTest::addColumn<QString>("unavailable");
    QTest::newRow("a keyring runs") << "owner" << QString();
    QTest::newRow("a keyring the bus would start") << "activatable" << QString();
    QTest::newRow("no keyring") << "none"
                                << "No keyring (Secret Service)";
    QTest::newRow("no bus answers there") << "gone"
                                          << "The session bus";
}

void SecretStoreTest::probeAsksTheBusAlone()
{
    QFETCH(QString, keyring);
    QFETCH(QString, unavailable);
    std::optional<PrivateBus> bus;
    bus.emplace(keyring == QLatin1String("activatable"));
    QVERIFY(!bus->address().isEmpty());
    // Copied here because one row destroys the bus further down, while the address and the mark
    // are still needed.
    const QString address = bus->address();
    const QString mark = bus->startedMark();
    const QByteArray before = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const auto restore = qScopeGuard([&] { qputenv("DBUS_SESSION_BUS_ADDRESS", before); });
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    const QString ownerName = QStringLiteral("keyring-owner");
    // Qt keeps a named connection open until it is disconnected by name, so the service name stays
    // owned after the block below ends, and this guard gives it up when the test returns.
    const auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus(ownerName); });
    if (keyring == QLatin1String("owner")) {
        QDBusConnection owner = QDBusConnection::connectToBus(address, ownerName);
        QVERIFY(owner.isConnected());
        QVERIFY(owner.registerService(QStringLiteral("org.freedesktop.secrets")));
    }
    // The bus is gone: nothing listens at its address any more.
    if (keyring == QLatin1String("gone"))
        bus.reset();

    SecretStore store;
    // The spy must be connected before probe() so that it sees the answer.
    QSignalSpy answered(&store, &SecretStore::answered);
    store.probe();
    // wait() runs the event loop and counts signals that arrive after it begins, so an answer sent
    // from inside probe() itself would make this time out.
    QVERIFY(answered.wait(10000));
    const auto answer = answered.at(0).at(0).value<SecretStore::Answer>();
    QCOMPARE(answer.operation, SecretStore::Operation::Probe);
    if (unavailable.isEmpty())
        QVERIFY2(!answer.unavailable, qPrintable(answer.unavailable.value_or(QString())));
    else
        QVERIFY2(answer.unavailable && answer.unavailable->contains(unavailable),
                 qPrintable(answer.unavailable.value_or(QStringLiteral("(available)"))));
    // Asking starts no keyring, and loads no libsecret.
    QVERIFY(!QFile::exists(mark));
    // This lists the files mapped into the whole test process, so libsecret loaded by anything
    // else that ran earlier in it would fail the check too.
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QVERIFY(!maps.readAll().contains("libsecret"));
}
