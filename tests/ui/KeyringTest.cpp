#include "tests/ui/KeyringTest.h"

#include "tests/notify/MailPeers.h"
#include "tests/ui/UiTestSupport.h"

#include "ui/Form1.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTest>

#include <functional>
#include <optional>

using namespace wardkeep;

namespace {

const QString Secrets = QStringLiteral("org.freedesktop.secrets");
const QString PasswordNote = QStringLiteral("Alert mails cannot be sent until the mail password is typed");

bool secretsOwned()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(Secrets);
}

bool waitFor(const std::function<bool()>& probe, int ms = 15000)
{
    QElapsedTimer waited;
    waited.start();
    while (!probe()) {
        if (waited.elapsed() > ms)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// gnome-keyring's daemon as a desktop session runs it, its keyrings in a
// folder of the test's own, the login keyring unlocked with a password on its
// standard input.
class Keyring
{
public:
    Keyring()
    {
        QDir root(m_dir.path());
        for (const char* sub : {"home", "data", "config", "run"})
            root.mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(root.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
        m_daemon.setProcessEnvironment(env);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"),
                        QStringLiteral("--unlock")});
        if (m_daemon.waitForStarted(10000)) {
            m_daemon.write("login-keyring-password");
            m_daemon.closeWriteChannel();
        }
    }

    ~Keyring()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }

    bool ready() { return m_daemon.state() == QProcess::Running && waitFor(secretsOwned); }

    // What the keyring holds for the account, as secret-tool finds it.
    static std::optional<QString> lookup(const QString& server, const QString& user)
    {
        const std::optional<QByteArray> out = secretTool(
            {QStringLiteral("lookup"), QStringLiteral("server"), server, QStringLiteral("user"), user});
        if (!out)
            return std::nullopt;
        return QString::fromUtf8(*out);
    }

    // Label, attributes and schema of every item kept for the account.
    static QString describe(const QString& server, const QString& user)
    {
        return QString::fromUtf8(secretTool({QStringLiteral("search"), QStringLiteral("--all"),
                                             QStringLiteral("server"), server, QStringLiteral("user"), user})
                                     .value_or(QByteArray()));
    }

private:
    static std::optional<QByteArray> secretTool(const QStringList& arguments)
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"), arguments);
        if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return std::nullopt;
        return tool.readAllStandardOutput() + tool.readAllStandardError();
    }

    QTemporaryDir m_dir;
    QProcess m_daemon;
};

// Owns the keyring's name on the bus and never answers a call: a keyring
// stuck behind something, as far as its clients can tell.
class SilentKeyring
{
public:
    SilentKeyring()
    {
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-c"), QStringLiteral("import dbus, sys\n"
                                                              "bus = dbus.SessionBus()\n"
                                                              "bus.request_name('org.freedesktop.secrets')\n"
                                                              "print('READY', flush=True)\n"
                                                              "sys.stdin.read()\n")});
    }
    ~SilentKeyring()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool ready() { return m_process.waitForReadyRead(10000) && waitFor(secretsOwned); }

private:
    QProcess m_process;
};

int notesIn(const TestHome& home)
{
    const QByteArray history =
        readBytes(QDir(home.stateDir()).filePath(QStringLiteral("wardkeep/history.log")));
    return int(QString::fromUtf8(history).count(PasswordNote));
}

// No file the program can write holds the password.
void expectPasswordNowhere(const TestHome& home, const QString& password)
{
    for (const QString& dir : {home.configDir(), home.programDir(), home.dataDir(), home.stateDir()}) {
        for (const QFileInfo& file : QDir(dir).entryInfoList(QDir::Files)) {
            QVERIFY2(!readBytes(file.filePath()).contains(password.toUtf8()), qPrintable(file.filePath()));
            // Not even as UTF-16, the way a QString lies in memory.
            QVERIFY2(!readBytes(file.filePath())
                          .contains(QByteArray(reinterpret_cast<const char*>(password.utf16()),
                                               password.size() * 2)),
                     qPrintable(file.filePath()));
        }
    }
}

// The mail settings a user saved at an earlier start: Send Email, a server that
// wants the login, and monitoring every minute that goes on after an alert.
std::map<QString, QString> mailSettings(const QString& smtp)
{
    return {
        {QStringLiteral("TextSMTP"), smtp},
        {QStringLiteral("TextUserName"), QString::fromLatin1(TestUser)},
        {QStringLiteral("CheckAuth"), QStringLiteral("1")},
        {QStringLiteral("CheckEmail"), QStringLiteral("1")},
        {QStringLiteral("TextEmailTo"), QStringLiteral("ops@example.test")},
        {QStringLiteral("TextEmailFrom"), QStringLiteral("alerts@wardkeep.test")},
        {QStringLiteral("TextEmailSubject"), QStringLiteral("Wardkeep")},
        {QStringLiteral("TextMessage"), QStringLiteral("Gone again")},
        {QStringLiteral("TextWhen"), QStringLiteral("1")},
        {QStringLiteral("CheckOnOff"), QStringLiteral("0")},
    };
}

} // namespace

void KeyringTest::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(),
             "run under dbus-run-session: no private session bus");
    QVERIFY2(!secretsOwned(), "a keyring runs on the test's bus already");
}

void KeyringTest::rememberedPasswordMailsTheAlertAfterARestart()
{
    Keyring keyring;
    QVERIFY(keyring.ready());
    SmtpPeer peer(SmtpPeer::Mode::StartTls);
    QVERIFY2(peer.port() > 0, qPrintable(peer.startupError()));
    const QString server = QStringLiteral("127.0.0.1:%1").arg(peer.port());
    const QString user = QString::fromLatin1(TestUser);
    const QString password = QString::fromLatin1(TestPassword);

    TestHome home;
    home.store(mailSettings(server));
    const auto adjust = [](Form1::Setup& setup) {
        setup.mail.caFile = TestCertificate::shared().certFile();
        setup.mailFailurePause = std::chrono::milliseconds(300);
    };
    // Its process never runs: every check alerts.
    OwnProcess missing;
    const QByteArray list =
        (missing.name() + QStringLiteral(" - Not Found  - Exact Match \r\n\r\n\r\n")).toUtf8();

    {
        MessageBoxAnswerer boxes;
        TestForm form(home, list, adjust);
        QVERIFY(!form->CheckRemember->isChecked());
        QVERIFY(form->CheckRemember->toolTip().contains(QStringLiteral("keyring")));
        QCOMPARE(form->TextPassword->toolTip(),
                 QStringLiteral("Note: PASSOWRDS are not saved for Security Reasons"));
        // Mail on, a login wanted, no password: said once, at the box and in
        // the history, and gone as soon as one is typed.
        QVERIFY(!form->TextPassword->placeholderText().isEmpty());
        QCOMPARE(notesIn(home), 1);
        QTest::keyClicks(form->TextPassword, password);
        QVERIFY(form->TextPassword->placeholderText().isEmpty());

        QTest::mouseClick(form->CheckRemember, Qt::LeftButton);
        QVERIFY(form->CheckRemember->isChecked());
        QVERIFY(waitFor([&] { return Keyring::lookup(server, user) == password; }));
        const QString item = Keyring::describe(server, user);
        QVERIFY2(
            item.contains(QStringLiteral("label = Wardkeep mail password for %1 on %2").arg(user, server)),
            qPrintable(item));
        QVERIFY2(item.contains(QStringLiteral("schema = org.example.wardkeep.Mail")), qPrintable(item));
        QCOMPARE(home.storedKeys().at(QStringLiteral("RememberPassword")), QStringLiteral("1"));

        // The typed password works: the first check's alert mail goes out.
        QTest::mouseClick(form->Opt1, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(peer.recordCount(), qsizetype(1), 15000);
        QVERIFY(boxes.seen.isEmpty());
    }
    expectPasswordNowhere(home, password);

    {
        // "On" was remembered: the start's own check alerts at once, and its
        // mail needs the password that only the keyring has.
        MessageBoxAnswerer boxes;
        TestForm form(home, {}, adjust);
        QTRY_COMPARE_WITH_TIMEOUT(peer.recordCount(), qsizetype(2), 15000);
        QCOMPARE(peer.lastRecord().value(QStringLiteral("mail_from")).toString(),
                 QStringLiteral("alerts@wardkeep.test"));
        QCOMPARE(form->TextPassword->text(), password);
        QVERIFY(form->CheckRemember->isChecked());
        QVERIFY(form->CheckRemember->isEnabled());
        QCOMPARE(notesIn(home), 1);
        QVERIFY(boxes.seen.isEmpty());

        // Cleared, the keyring lets go of it.
        QTest::mouseClick(form->CheckRemember, Qt::LeftButton);
        QVERIFY(waitFor([&] { return !Keyring::lookup(server, user); }));
        QVERIFY2(Keyring::describe(server, user).isEmpty(), qPrintable(Keyring::describe(server, user)));
        QCOMPARE(home.storedKeys().at(QStringLiteral("RememberPassword")), QStringLiteral("0"));
    }
    expectPasswordNowhere(home, password);

    // And the next start has to be told again.
    TestForm form(home, {}, adjust);
    QCOMPARE(form->TextPassword->text(), QString());
    QVERIFY(!form->CheckRemember->isChecked());
    QCOMPARE(notesIn(home), 2);
}

void KeyringTest::withoutAKeyringTheBoxIsDisabledAndNothingWaits_data()
{
    QTest::addColumn<QString>("keyring");
    QTest::addColumn<bool>("remember");
    QTest::addColumn<QString>("why");
    // First, the starts with Remember off: they ask the bus alone and load
    // no libsecret, which the rows after them do. GIO keeps the first bus it
    // connects to for the whole process.
    QTest::newRow("a session bus that cannot be reached") << "no bus" << false << "The session bus";
    QTest::newRow("no keyring on the bus, Remember off") << "none" << false << "No keyring (Secret Service)";
    // Where GIO would start a bus of its own, through dbus-launch.
    QTest::newRow("no session bus at all") << "unset" << true << "There is no session bus";
    QTest::newRow("no keyring on the bus, Remember on") << "none" << true << "No keyring (Secret Service)";
    QTest::newRow("a keyring that never answers") << "silent" << true << "did not answer within 2 seconds";
}

void KeyringTest::withoutAKeyringTheBoxIsDisabledAndNothingWaits()
{
    QFETCH(QString, keyring);
    QFETCH(bool, remember);
    QFETCH(QString, why);
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const auto restoreBus = qScopeGuard([&] {
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        qputenv("XDG_RUNTIME_DIR", runtime);
    });
    QTemporaryDir emptyRuntime;
    if (keyring == QLatin1String("no bus"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    if (keyring == QLatin1String("unset")) {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(emptyRuntime.path()));
    }
    std::optional<SilentKeyring> silent;
    if (keyring == QLatin1String("silent")) {
        silent.emplace();
        QVERIFY(silent->ready());
    }

    TestHome home;
    std::map<QString, QString> settings = mailSettings(QStringLiteral("127.0.0.1:9"));
    settings[QStringLiteral("RememberPassword")] = remember ? QStringLiteral("1") : QStringLiteral("0");
    home.store(settings);
    TestForm form(home);
    // The window is up before the keyring's answer, whatever it is.
    QVERIFY(form->CheckRemember->isEnabled());
    QCOMPARE(form->CheckRemember->isChecked(), remember);
    QTRY_VERIFY_WITH_TIMEOUT(!form->CheckRemember->isEnabled(), 10000);
    QVERIFY2(form->CheckRemember->toolTip().contains(why), qPrintable(form->CheckRemember->toolTip()));
    QVERIFY2(form->CheckRemember->toolTip().contains(QStringLiteral("type it after each start")),
             qPrintable(form->CheckRemember->toolTip()));
    // Nothing to read: the bus told it, and libsecret stayed unloaded.
    if (!remember) {
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains("libsecret"));
    }
    // The choice stays for a start that has a keyring again.
    QCOMPARE(form->CheckRemember->isChecked(), remember);
    QCOMPARE(home.storedKeys().at(QStringLiteral("RememberPassword")),
             remember ? QStringLiteral("1") : QStringLiteral("0"));
    // No password came, so mail cannot go out: said once.
    QTRY_COMPARE_WITH_TIMEOUT(notesIn(home), 1, 5000);
    QVERIFY(!form->TextPassword->placeholderText().isEmpty());
}
