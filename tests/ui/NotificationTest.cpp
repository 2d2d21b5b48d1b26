#include "tests/ui/NotificationTest.h"

#include "tests/ui/UiTestSupport.h"

#include "base/Clock.h"
#include "monitor/Monitor.h"
#include "notify/AlertDispatcher.h"
#include "notify/DesktopNotifier.h"
#include "tests/notify/MailPeers.h"
#include "ui/Form1.h"

#include <wardkeep_config.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace wardkeep;

namespace {

const QString ServerName = QStringLiteral("org.freedesktop.Notifications");
const QString ServerPath = QStringLiteral("/org/freedesktop/Notifications");
const QString TestInterface = QStringLiteral("org.example.wardkeep.TestNotifications");
// Every call to the server has an end; a live one answers in milliseconds.
constexpr int CallLimitMs = 5000;

// notification_server.py on this process's session bus (ctest runs the test
// under a private one).
class NotificationServer
{
public:
    explicit NotificationServer(bool hung = false)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral(NOTIFICATION_SERVER),
                              QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"))};
        if (hung)
            arguments << QStringLiteral("--hung");
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        QElapsedTimer waited;
        waited.start();
        while (!m_process.canReadLine() && waited.elapsed() < 20000 &&
               m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(200);
        ready = m_process.canReadLine() && m_process.readLine().trimmed() == "ready";
    }
    ~NotificationServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Every Notify it has taken, in order.
    QJsonArray calls() const
    {
        const QDBusMessage reply = ask(QStringLiteral("Calls"), {});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return QJsonDocument::fromJson(reply.arguments().constFirst().toString().toUtf8()).array();
    }

    // The server emits the signal before it answers; once the answer is here,
    // so is the signal, and processing the posted events delivers it.
    void invoke(uint id, const QString& key) const { emitThenSync(QStringLiteral("Invoke"), {id, key}); }
    void close(uint id) const { emitThenSync(QStringLiteral("Close"), {id, 2u}); }

    bool ready = false;

private:
    static QDBusMessage ask(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(ServerName, ServerPath, TestInterface, method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call, QDBus::Block, CallLimitMs);
    }
    static void emitThenSync(const QString& method, const QVariantList& arguments)
    {
        const QDBusMessage reply = ask(method, arguments);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QCoreApplication::processEvents();
    }

    QProcess m_process;
};

// The window watching one entry: this test's own process, found by its name.
struct Watch
{
    TestHome home;
    SteppedClock clock;
    OwnProcess process;
    std::unique_ptr<TestForm> form;

    Watch()
    {
        home.store({{QStringLiteral("TextWhen"), QStringLiteral("1")},
                    {QStringLiteral("CheckOnOff"), QStringLiteral("0")}});
        const QByteArray line = process.name().toUtf8() + " - Found  - Exact Match \r\n\r\n\r\n";
        form = std::make_unique<TestForm>(home, line, [this](Form1::Setup& setup) { setup.clock = &clock; });
    }
    void tick()
    {
        clock.advance();
        (*form)->monitor().tick();
    }
    QString alertText() const { return form->alert() ? form->alert()->LabelQQQQ->text() : QString(); }
};

QJsonObject last(const QJsonArray& calls)
{
    return calls.isEmpty() ? QJsonObject() : calls.last().toObject();
}

// What the window shows, as the notification tells it: the first line, and
// the rest in the body (escaped for servers that read it as markup).
QString told(const QJsonObject& call)
{
    QString body = call.value(QStringLiteral("body")).toString();
    QString text = call.value(QStringLiteral("summary")).toString();
    if (!body.isEmpty())
        text += u'\n' + body.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
                            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

} // namespace

void NotificationTest::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(),
             "run under dbus-run-session: no private session bus");
    // The player is missing from the test's program directory: its line joins
    // the alert's text, which puts a second line in the notification's body.
}

void NotificationTest::alertsReplaceTheEntrysNotificationAndTheAllClearFollows()
{
    NotificationServer server;
    QVERIFY(server.ready);
    Watch w;
    QVERIFY(w.process.start());
    (*w.form)->Opt1->click();
    QVERIFY(w.form->alert());
    QTRY_COMPARE_WITH_TIMEOUT(server.calls().size(), 1, 10000);
    const QJsonObject first = last(server.calls());
    QCOMPARE(first.value(QStringLiteral("app_name")).toString(), QStringLiteral("Wardkeep"));
    QCOMPARE(first.value(QStringLiteral("replaces_id")).toInt(), 0);
    QCOMPARE(told(first), w.alertText());
    QVERIFY(first.value(QStringLiteral("summary"))
                .toString()
                .startsWith(w.process.name().toLower() + QStringLiteral(" was found ")));
    QVERIFY(!first.value(QStringLiteral("app_icon")).toString().isEmpty());
    const QJsonObject hints = first.value(QStringLiteral("hints")).toObject();
    QCOMPARE(hints.value(QStringLiteral("urgency")).toInt(), 2);
    QCOMPARE(first.value(QStringLiteral("urgency_signature")).toString(), QStringLiteral("Byte"));
    QCOMPARE(hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral(WARDKEEP_DESKTOP_ID));
    QVERIFY(first.value(QStringLiteral("actions")).toArray().contains(QStringLiteral("default")));
    const int id = first.value(QStringLiteral("id")).toInt();
    QVERIFY(id > 0);

    // The next alert for the same entry replaces it, and so does the all-clear,
    // which is news, not an alarm.
    w.tick();
    QTRY_COMPARE_WITH_TIMEOUT(server.calls().size(), 2, 10000);
    QCOMPARE(last(server.calls()).value(QStringLiteral("replaces_id")).toInt(), id);
    QCOMPARE(told(last(server.calls())), w.alertText());
    w.process.stop();
    w.tick();
    QTRY_COMPARE_WITH_TIMEOUT(server.calls().size(), 3, 10000);
    const QJsonObject allClear = last(server.calls());
    QCOMPARE(allClear.value(QStringLiteral("replaces_id")).toInt(), id);
    QCOMPARE(allClear.value(QStringLiteral("hints")).toObject().value(QStringLiteral("urgency")).toInt(), 1);
    QCOMPARE(told(allClear), w.alertText());
    QVERIFY(allClear.value(QStringLiteral("summary"))
                .toString()
                .contains(QStringLiteral(" is no longer running ")));

    // Once the user has closed it, the next one is a notification of its own.
    server.close(uint(id));
    // The signal comes over the bus on its own time.
    QTRY_VERIFY_WITH_TIMEOUT(!(*w.form)->alertDispatcher().notifier().shows(uint(id)), 10000);
    QVERIFY(w.process.start());
    w.tick();
    QTRY_COMPARE_WITH_TIMEOUT(server.calls().size(), 4, 10000);
    QCOMPARE(last(server.calls()).value(QStringLiteral("replaces_id")).toInt(), 0);
}

void NotificationTest::clickOnTheNotificationBringsTheWindowBack()
{
    NotificationServer server;
    QVERIFY(server.ready);
    Watch w;
    QVERIFY(w.process.start());
    (*w.form)->Opt1->click();
    QTRY_COMPARE_WITH_TIMEOUT(server.calls().size(), 1, 10000);
    const uint id = uint(last(server.calls()).value(QStringLiteral("id")).toInt());
    QSignalSpy clicked(&(*w.form)->alertDispatcher().notifier(), &DesktopNotifier::activated);
    w.form->get()->hide();

    // Any other program on the bus may send the server's signals for our id:
    // neither a click nor a close of its is ours.
    QDBusConnection forger = QDBusConnection::connectToBus(
        QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("forger"));
    QVERIFY(forger.isConnected());
    QDBusMessage forgedClick =
        QDBusMessage::createSignal(ServerPath, ServerName, QStringLiteral("ActionInvoked"));
    forgedClick << id << QStringLiteral("default");
    QDBusMessage forgedClose =
        QDBusMessage::createSignal(ServerPath, ServerName, QStringLiteral("NotificationClosed"));
    forgedClose << id << 2u;
    QVERIFY(forger.send(forgedClick) && forger.send(forgedClose));
    // The server's answer comes after the forged signals, which the bus
    // delivered first.
    QVERIFY(!server.calls().isEmpty());
    QTest::qWait(200);
    QVERIFY(!w.form->get()->isVisible());
    QVERIFY((*w.form)->alertDispatcher().notifier().shows(id));
    QDBusConnection::disconnectFromBus(QStringLiteral("forger"));

    // Another program's notification, another action of ours, or a
    // notification already closed: none of them is a click on ours.
    server.invoke(id + 100, QStringLiteral("default"));
    server.invoke(id, QStringLiteral("settings"));
    QVERIFY(!w.form->get()->isVisible());
    server.invoke(id, QStringLiteral("default"));
    QTRY_VERIFY_WITH_TIMEOUT(w.form->get()->isVisible(), 10000);
    QCOMPARE(clicked.count(), 1);

    w.form->get()->hide();
    server.close(id);
    QTRY_VERIFY_WITH_TIMEOUT(!(*w.form)->alertDispatcher().notifier().shows(id), 10000);
    server.invoke(id, QStringLiteral("default"));
    QVERIFY(!w.form->get()->isVisible());
    QCOMPARE(clicked.count(), 1);
}

void NotificationTest::noServerOrASilentOneHoldsNothingUp_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("no server on the bus") << false;
    QTest::newRow("a server that never answers") << true;
}

void NotificationTest::noServerOrASilentOneHoldsNothingUp()
{
    QFETCH(bool, server);
    std::unique_ptr<NotificationServer> silent;
    if (server) {
        silent = std::make_unique<NotificationServer>(true);
        QVERIFY(silent->ready);
    }
    Watch w;
    QVERIFY(w.process.start());
    (*w.form)->Opt1->click();
    QVERIFY(w.form->alert() && w.form->alert()->isVisible());
    w.tick();
    QVERIFY(w.form->alert()->isVisible());

    if (server) {
        // Told by what went out, not by the clock, which a busy machine slows
        // anyway: had the first alert waited for an answer or for its call's
        // time limit, the second would have gone out at once. It waits for the
        // first's id instead, and goes out as a notification of its own once
        // the first is given up.
        QCOMPARE(silent->calls().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(silent->calls().size(), 2, 10000);
        QCOMPARE(last(silent->calls()).value(QStringLiteral("replaces_id")).toInt(), 0);
        QCOMPARE(told(last(silent->calls())), w.alertText());
    } else {
        // Never asked whether one is there: a server that comes later is used.
        NotificationServer late;
        QVERIFY(late.ready);
        w.tick();
        QTRY_COMPARE_WITH_TIMEOUT(late.calls().size(), 1, 10000);
        QCOMPARE(told(last(late.calls())), w.alertText());
    }
}

void NotificationTest::deathIsToldAtOnceAndTheMailFailureFollowsUnderTheAlert_data()
{
    QTest::addColumn<bool>("silent");
    QTest::newRow("mail server refuses the connection") << false;
    QTest::newRow("mail server never answers") << true;
}

void NotificationTest::deathIsToldAtOnceAndTheMailFailureFollowsUnderTheAlert()
{
    QFETCH(bool, silent);
    NotificationServer server;
    QVERIFY(server.ready);
    ClosedPort refusing;
    SilentServer quiet;
    const int port = silent ? quiet.port() : refusing.port();
    TestHome home;
    // Five minutes between checks: only the watch on the process's end can
    // tell its death within moments.
    home.store({{QStringLiteral("TextWhen"), QStringLiteral("5")},
                {QStringLiteral("CheckOnOff"), QStringLiteral("0")},
                {QStringLiteral("CheckEmail"), QStringLiteral("1")},
                {QStringLiteral("TextSMTP"), QStringLiteral("127.0.0.1:%1").arg(port)},
                {QStringLiteral("TextEmailFrom"), QStringLiteral("alerts@wardkeep.test")},
                {QStringLiteral("TextEmailTo"), QStringLiteral("ops@example.test")}});
    OwnProcess process;
    QVERIFY(process.start());
    TestForm form(home,
                  (process.name() + QStringLiteral(" - Not Found  - Exact Match \r\n\r\n\r\n")).toUtf8(),
                  [](Form1::Setup& setup) { setup.mail.connectTimeout = std::chrono::seconds(4); });
    MessageBoxAnswerer boxes;
    QTest::mouseClick(form->Opt1, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(form->monitor().exitWatch().watchedProcesses(), 1, 10000);
    QVERIFY(server.calls().isEmpty());

    process.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!server.calls().isEmpty(), 2000);
    const QString alert = told(last(server.calls()));
    QVERIFY2(alert.startsWith(process.name().toLower() + QStringLiteral(" was not found  at ")),
             qPrintable(alert));
    QVERIFY(form.alert() && form.alert()->isVisible());
    // A server that never answers is still being waited for: the alert is
    // out whole, with nothing of the mail under it yet.
    if (silent)
        QCOMPARE(form.alert()->LabelQQQQ->text(), alert);

    // The failure follows as a line under the alert, in the same window.
    QTRY_VERIFY_WITH_TIMEOUT(form.alert() && form.alert()->LabelQQQQ->text().contains(u'\n'), 10000);
    const QStringList lines = form.alert()->LabelQQQQ->text().split(u'\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], alert);
    QVERIFY2(lines[1].startsWith(QStringLiteral("Mail not sent: ")) &&
                 lines[1].contains(QString::number(port)),
             qPrintable(lines[1]));
    QVERIFY(form.alert()->isVisible());
    QCOMPARE(boxes.seen.size(), 0);
}
