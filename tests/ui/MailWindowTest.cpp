#include "tests/ui/MailWindowTest.h"

#include "tests/ui/UiTestSupport.h"

#include "monitor/Monitor.h"
#include "notify/AlertDispatcher.h"
#include "tests/notify/MailPeers.h"
#include "ui/Form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace wardkeep;

namespace {

const QString TestComplete =
    QStringLiteral("Test Complete, Check your email to see if the test message has been received.");

struct MailWindow
{
    TestHome home;
    TestForm form;

    // The failure pause is long enough to be seen on screen by the test,
    // short enough to keep it quick.
    explicit MailWindow(MailSettings mail = {}, const QByteArray& dataTxt = {},
                        std::chrono::milliseconds failurePause = std::chrono::milliseconds(300))
        : form(home, dataTxt, [&mail, failurePause](Form1::Setup& setup) {
              setup.mail = mail;
              setup.mailFailurePause = failurePause;
          })
    {
    }

    void fill(const QString& smtp, const QString& user = {}, const QString& password = {})
    {
        form->TextSMTP->setText(smtp);
        form->TextUserName->setText(user);
        form->TextPassword->setText(password);
        form->TextEmailFrom->setText(QStringLiteral("alerts@wardkeep.test"));
        form->TextEmailTo->setText(QStringLiteral("ops@example.test; pager@example.test"));
        form->TextEmailSubject->setText(QStringLiteral("Wardkeep on büro-pc"));
        form->TextMessage->setText(QStringLiteral("Something stopped."));
    }
    Form2* alert() { return form.alert(); }
};

QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& v : value.toArray())
        list << v.toString();
    return list;
}

// No file the program can write ever holds the password.
void expectPasswordNowhere(const TestHome& home, const QString& password)
{
    for (const QString& dir : {home.configDir(), home.programDir(), home.dataDir()}) {
        for (const QFileInfo& file : QDir(dir).entryInfoList(QDir::Files))
            QVERIFY2(!readBytes(file.filePath()).contains(password.toUtf8()), qPrintable(file.filePath()));
    }
}

} // namespace

void MailWindowTest::testEmailReachesTheServer()
{
    SmtpPeer peer(SmtpPeer::Mode::Plain);
    QVERIFY2(peer.port(), qPrintable(peer.startupError()));
    MailWindow w;
    w.fill(QStringLiteral("127.0.0.1:%1").arg(peer.port()));
    MessageBoxAnswerer boxes;
    w.form->Command17->click();
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, TestComplete);
    QCOMPARE(peer.recordCount(), 1);
    const QJsonObject r = peer.lastRecord();
    QCOMPARE(r[QStringLiteral("mail_from")].toString(), QStringLiteral("alerts@wardkeep.test"));
    QCOMPARE(strings(r[QStringLiteral("rcpt_tos")]),
             (QStringList{QStringLiteral("ops@example.test"), QStringLiteral("pager@example.test")}));
    QCOMPARE(r[QStringLiteral("subject")].toString(), QStringLiteral("Wardkeep on büro-pc"));
    QCOMPARE(r[QStringLiteral("sender")].toString(), QString());
    QCOMPARE(r[QStringLiteral("body")].toString().trimmed(), QStringLiteral("Something stopped."));
    QVERIFY(!w.alert());
    QVERIFY(!w.form->CMail->isChecked());
}

void MailWindowTest::gmailChoiceSendsOverTlsWithTheLogin()
{
    SmtpPeer peer(SmtpPeer::Mode::Implicit);
    QVERIFY2(peer.port(), qPrintable(peer.startupError()));
    MailSettings gmail;
    gmail.gmailHost = QStringLiteral("127.0.0.1");
    gmail.gmailPort = peer.port();
    gmail.caFile = TestCertificate::shared().certFile();
    MailWindow w(gmail);
    // The own-server box is ignored once "Gmail" is ticked.
    w.fill(QStringLiteral("127.0.0.1:1"), QString::fromLatin1(TestUser), QString::fromLatin1(TestPassword));
    w.form->CMail->click();
    MessageBoxAnswerer boxes;
    w.form->Command17->click();
    QCOMPARE(peer.recordCount(), 1);
    const QJsonObject r = peer.lastRecord();
    QVERIFY(r[QStringLiteral("tls")].toBool());
    QVERIFY(r[QStringLiteral("authenticated")].toBool());
    QCOMPARE(r[QStringLiteral("sender")].toString(), QStringLiteral("alerts@wardkeep.test"));
    QCOMPARE(r[QStringLiteral("reply_to")].toString(), QStringLiteral("alerts@wardkeep.test"));
    QCOMPARE(boxes.seen.size(), 1);
    expectPasswordNowhere(w.home, QString::fromLatin1(TestPassword));
}

void MailWindowTest::unreachableServerIsShownInTheAlertWindowThenTestCompletes()
{
    ClosedPort closed;
    MailWindow w;
    w.fill(QStringLiteral("127.0.0.1:%1").arg(closed.port()), QStringLiteral("me"),
           QStringLiteral("Never-Shown-Pass"));
    w.form->CheckAuth->click();
    // What the user sees while the failure is on screen, before "Test Complete".
    QString shownDuringPause;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (w.alert() && w.alert()->isVisible() && shownDuringPause.isEmpty())
            shownDuringPause = w.alert()->LabelQQQQ->text();
    });
    sampler.start(20);
    MessageBoxAnswerer boxes;
    w.form->Command17->click();
    QVERIFY2(shownDuringPause.contains(QString::number(closed.port())), qPrintable(shownDuringPause));
    QVERIFY(!shownDuringPause.contains(QStringLiteral("Never-Shown-Pass")));
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, TestComplete);
    // The description stays until the user closes the window.
    QVERIFY(w.alert() && w.alert()->isVisible());
    QCOMPARE(w.alert()->LabelQQQQ->text(), shownDuringPause);
}

void MailWindowTest::gmailAddressTicksGmailAndNothingClearsIt()
{
    ClosedPort closed;
    MailSettings gmail;
    gmail.gmailHost = QStringLiteral("127.0.0.1");
    gmail.gmailPort = closed.port();
    MailWindow w(gmail);
    w.fill(QString(), QStringLiteral("Someone@GMAIL.com"));
    MessageBoxAnswerer boxes;
    w.form->Command17->click();
    QVERIFY(w.form->CMail->isChecked());
    // The Gmail profile was used: it went to the Gmail host, not the empty box.
    QVERIFY2(w.alert()->LabelQQQQ->text().contains(QString::number(closed.port())),
             qPrintable(w.alert()->LabelQQQQ->text()));

    w.form->TextUserName->setText(QStringLiteral("someone@example.org"));
    w.form->Command17->click();
    QVERIFY(w.form->CMail->isChecked());
    QCOMPARE(w.home.storedKeys().count(QStringLiteral("CMail")), 0u);
}

void MailWindowTest::alertMailFailureGivesWayToTheAlertText()
{
    // A server that never answers, given a moment: the alert is on the
    // screen all the while the mail waits.
    SilentServer silent;
    MailSettings quick;
    quick.connectTimeout = std::chrono::milliseconds(500);
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower();
    MailWindow w(quick, (self + QStringLiteral(" - Found  - Exact Match \r\n\r\n\r\n")).toUtf8());
    w.fill(QStringLiteral("127.0.0.1:%1").arg(silent.port()));
    w.form->CheckOnOff->setChecked(false);
    w.form->CheckEmail->setChecked(true);
    w.form->TextWhen->setText(QStringLiteral("1"));
    QStringList shown;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (w.alert() && (shown.isEmpty() || shown.last() != w.alert()->LabelQQQQ->text()))
            shown << w.alert()->LabelQQQQ->text();
    });
    sampler.start(10);
    MessageBoxAnswerer boxes;
    w.form->Opt1->click();
    // The alert comes up first; the mail's failure takes its place for a
    // while, and the alert comes back.
    QTRY_COMPARE(shown.size(), 3);
    QCOMPARE(boxes.seen.size(), 0);
    QVERIFY2(shown[0].startsWith(self + QStringLiteral(" was found  at ")), qPrintable(shown[0]));
    QVERIFY2(shown[1].contains(QString::number(silent.port())), qPrintable(shown[1]));
    QCOMPARE(shown[2], shown[0]);
    QCOMPARE(w.form->monitor().minutesElapsed(), qint16(0));
}

void MailWindowTest::failedTestEmailBoxStandsAboveTheAlertWhoseOkStillWorks()
{
    ClosedPort closed;
    MailWindow w;
    w.fill(QStringLiteral("127.0.0.1:%1").arg(closed.port()));
    // A user who finds "Test Complete" over the alert and closes the alert
    // first, then the box.
    QString boxText;
    bool boxOnTop = false;
    bool alertClosedUnderTheBox = false;
    int clicks = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        Form2* alert = w.alert();
        if (alert && alert->isVisible() && ++clicks <= 5) {
            boxText = box->text();
            boxOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            // Through the window system, where a modal box holds clicks back.
            QTest::mouseClick(alert->windowHandle(), Qt::LeftButton, {},
                              alert->Command1->geometry().center());
            return;
        }
        alertClosedUnderTheBox = !alert || !alert->isVisible();
        box->button(QMessageBox::Ok)->click();
    });
    user.start(20);
    w.form->Command17->click();
    QCOMPARE(boxText, TestComplete);
    QVERIFY(boxOnTop);
    QVERIFY2(alertClosedUnderTheBox, "the alert's OK did nothing while the box was open");
    QCOMPARE(clicks, 1);
}

void MailWindowTest::alertMailNamesTheEntryThatFired()
{
    SmtpPeer peer(SmtpPeer::Mode::Plain);
    QVERIFY2(peer.port(), qPrintable(peer.startupError()));
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower();
    MailWindow w({}, (self + QStringLiteral(" - Found  - Exact Match \r\n")).toUtf8());
    w.fill(QStringLiteral("127.0.0.1:%1").arg(peer.port()));
    w.form->CheckOnOff->setChecked(true);
    w.form->CheckEmail->setChecked(true);
    w.form->TextWhen->setText(QStringLiteral("1"));
    MessageBoxAnswerer boxes;
    w.form->Opt1->click();
    QTRY_VERIFY(w.alert() && w.alert()->isVisible());
    QCOMPARE(boxes.seen.size(), 0);
    QCOMPARE(peer.recordCount(), 1);
    const QString alertText = w.alert()->LabelQQQQ->text();
    QVERIFY2(alertText.startsWith(self + QStringLiteral(" was found  at ")), qPrintable(alertText));
    QString body = peer.lastRecord()[QStringLiteral("body")].toString();
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(body.trimmed(), QStringLiteral("Something stopped.\n\n") + alertText);
}

namespace {

QString bodyOf(const QJsonObject& record)
{
    QString body = record[QStringLiteral("body")].toString();
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return body.trimmed();
}

} // namespace

void MailWindowTest::alertMailTellsWhatBecameOfTheProgram()
{
    SmtpPeer peer(SmtpPeer::Mode::Plain);
    QVERIFY2(peer.port(), qPrintable(peer.startupError()));
    const QString missing = QStringLiteral("wk-never-running-5d1c.bin");
    MailWindow w({},
                 (missing + QStringLiteral(" - Not Found  - Exact Match  - /nonexistent/prog\r\n")).toUtf8());
    w.fill(QStringLiteral("127.0.0.1:%1").arg(peer.port()));
    w.form->CheckEmail->setChecked(true);
    w.form->TextWhen->setText(QStringLiteral("1"));
    MessageBoxAnswerer boxes;
    w.form->Opt1->click();
    QTRY_VERIFY(w.alert() && w.alert()->isVisible());
    QCOMPARE(boxes.seen.size(), 0);
    const QStringList lines = w.alert()->LabelQQQQ->text().split(u'\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(missing + QStringLiteral(" was not found  at ")), qPrintable(lines[0]));
    QCOMPARE(lines[1], QStringLiteral("/nonexistent/prog could not be started: No such file or directory"));
    QCOMPARE(peer.recordCount(), 1);
    QCOMPARE(bodyOf(peer.lastRecord()), QStringLiteral("Something stopped.\n\n") + lines.join(u'\n'));
}

void MailWindowTest::allClearMailOnceWhileMonitoringGoesOn()
{
    SmtpPeer peer(SmtpPeer::Mode::Plain);
    QVERIFY2(peer.port(), qPrintable(peer.startupError()));
    for (const bool autoOff : {false, true}) {
        OwnProcess process;
        MailWindow w({}, (process.name() + QStringLiteral(" - Not Found  - Exact Match \r\n")).toUtf8());
        w.fill(QStringLiteral("127.0.0.1:%1").arg(peer.port()));
        w.form->CheckOnOff->setChecked(autoOff);
        w.form->CheckEmail->setChecked(true);
        w.form->TextWhen->setText(QStringLiteral("1"));
        MessageBoxAnswerer boxes;
        const qsizetype before = peer.recordCount();
        w.form->Opt1->click();
        QCOMPARE(peer.recordCount(), before + 1);
        QVERIFY(process.start());
        if (autoOff) {
            // Monitoring ended with the alert: the check of the next "On"
            // finds the process back and says nothing.
            w.form->Opt1->click();
            QVERIFY(!w.form->monitor().alertRaised());
            QCOMPARE(peer.recordCount(), before + 1);
            continue;
        }
        w.form->monitor().tick();
        QCOMPARE(peer.recordCount(), before + 2);
        const QString allClear = w.alert()->LabelQQQQ->text();
        QVERIFY2(allClear.startsWith(process.name() + QStringLiteral(" is running again at ")),
                 qPrintable(allClear));
        QCOMPARE(bodyOf(peer.lastRecord()), QStringLiteral("Something stopped.\n\n") + allClear);
        w.form->monitor().tick();
        QCOMPARE(peer.recordCount(), before + 2);
        QCOMPARE(boxes.seen.size(), 0);
    }
}

void MailWindowTest::playerLineOutlastsTheMailFailure()
{
    // The player fails within moments, while the mail's failure holds the
    // window: the alert's text that follows still carries its line, once.
    ClosedPort closed;
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower();
    // A pause the player's failure surely comes within.
    MailWindow w({}, (self + QStringLiteral(" - Found  - Exact Match \r\n")).toUtf8(),
                 std::chrono::seconds(3));
    QVERIFY(
        QFile::copy(QStringLiteral(WHX3_PATH), QDir(w.home.programDir()).filePath(QStringLiteral("whx3"))));
    w.fill(QStringLiteral("127.0.0.1:%1").arg(closed.port()));
    w.form->CheckOnOff->setChecked(false);
    w.form->CheckEmail->setChecked(true);
    w.form->Check2->setChecked(true);
    w.form->Check3->setChecked(true);
    const QString sound = QDir(w.home.programDir()).filePath(QStringLiteral("gone.wav"));
    w.form->Text2->setText(sound);
    w.form->TextWhen->setText(QStringLiteral("1"));
    QSignalSpy failures(&w.form->alertDispatcher().sound(), &AlertSound::failed);
    MessageBoxAnswerer boxes;
    w.form->Opt1->click();
    QVERIFY(failures.count() >= 1);
    QVERIFY(w.alert() && w.alert()->isVisible());
    const QStringList lines = w.alert()->LabelQQQQ->text().split(u'\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith(self + QStringLiteral(" was found  at ")), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(QStringLiteral("whx3: cannot play \"") + sound), qPrintable(lines[1]));
    // A replay's failure adds nothing.
    QTRY_VERIFY_WITH_TIMEOUT(failures.count() >= 2, 10000);
    QCOMPARE(w.alert()->LabelQQQQ->text(), lines.join(u'\n'));
    QCOMPARE(boxes.seen.size(), 0);
}
