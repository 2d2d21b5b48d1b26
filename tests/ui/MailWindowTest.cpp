/*
 * Sends mail from the main window to local peers: an SMTP server that records what it gets, a
 * closed port, or a server that stays silent. MailWindow joins a test home and a form, and fill()
 * types the mail settings into the real fields. A test then clicks Command17 for a test mail or
 * Opt1 to start monitoring, and looks at the server's records, the message boxes and the text of
 * the alert window. Sending goes on after the click returns, so outcomes are awaited with QTRY
 * macros or sampled by a timer. Where a check needs no waiting for the minute to pass,
 * monitor().tick() runs it directly.
 */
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
#include <vector>

using namespace wardkeep;

namespace {

// The same text closes a test mail that failed, so this box alone does not tell whether anything
// was delivered.
const QString TestComplete =
    QStringLiteral("Test Complete, Check your email to see if the test message has been received.");

// The member order matters: the form is built from the home and so must come after it, and it is
// destroyed first, while the home still exists.
struct MailWindow
{
    TestHome home;
    TestForm form;

    // The failure pause is long enough to be seen on screen by the test,
    // short enough to keep it quick.
    explicit MailWindow(MailSettings mail = {}, const QByteArray& dataTxt = {},
                        std::chrono::milliseconds failurePause = std::chrono::milliseconds(300))
        : form(home, dataTxt, [&mail, failurePause](Form1::Setup& setup) {
              // "mail" is the constructor's own parameter, captured by reference, so this function
              // must not be kept and called after construction.
              setup.mail = mail;
              setup.mailFailurePause = failurePause;
          })
    {
    }

    // Sets the text fields and leaves the check boxes to the caller. Left out, the user name and
    // password are cleared. Two recipients and a non-ASCII subject are there so that splitting and
    // encoding get tested along the way.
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
    // Null while no alert window is open, and again once it has been closed, so tests ask anew
    // instead of keeping the pointer.
    Form2* alert() { return form.alert(); }
};

// A value that is missing or not an array gives an empty list, which then fails the caller's
// comparison.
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
    // Looks at the files lying directly in these folders, for the password as UTF-8 bytes. A
    // failed check marks the running test as failed but returns only from this helper, so the
    // caller goes on.
    for (const QString& dir : {home.configDir(), home.programDir(), home.dataDir()}) {
        for (const QFileInfo& file : QDir(dir).entryInfoList(QDir::Files))
            QVERIFY2(!readBytes(file.filePath()).contains(password.toUtf8()), qPrintable(file.filePath()));
    }
}

} // namespace

void MailWindowTest::testEmailReachesTheServer()
{
    SmtpPeer peer(SmtpPeer::Mode::Plain);
    // A port of 0 means that the server did not start. Its own error text is shown then, instead
    // of a puzzling timeout later.
    QVERIFY2(peer.port(), qPrintable(peer.startupError()));
    MailWindow w;
    w.fill(QStringLiteral("127.0.0.1:%1").arg(peer.port()));
    // Must exist before the click: the box is modal and waits for an OK that nobody else would
    // give.
    MessageBoxAnswerer boxes;
    w.form->Command17->click();
    // The box comes once the server has the mail.
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].text, TestComplete);
    QCOMPARE(peer.recordCount(), 1);
    const QJsonObject r = peer.lastRecord();
    QCOMPARE(r[QStringLiteral("mail_from")].toString(), QStringLiteral("alerts@wardkeep.test"));
    QCOMPARE(strings(r[QStringLiteral("rcpt_tos")]),
             (QStringList{QStringLiteral("ops@example.test"), QStringLiteral("pager@example.test")}));
    QCOMPARE(r[QStringLiteral("subject")].toString(), QStringLiteral("Wardkeep on büro-pc"));
    // No sender is expected through the user's own server. The Gmail test below expects one.
    QCOMPARE(r[QStringLiteral("sender")].toString(), QString());
    QCOMPARE(r[QStringLiteral("body")].toString().trimmed(), QStringLiteral("Something stopped."));
    // A mail that went out opens no alert window, and without a Gmail address as user name the
    // Gmail box stays unticked.
    QVERIFY(!w.alert());
    QVERIFY(!w.form->CMail->isChecked());
}

void MailWindowTest::gmailChoiceSendsOverTlsWithTheLogin()
{
    SmtpPeer peer(SmtpPeer::Mode::Implicit);
    QVERIFY2(peer.port(), qPrintable(peer.startupError()));
    MailSettings gmail;
    // The Gmail profile is pointed at the local server, and the test's certificate file is given
    // as the CA so that the TLS connection can be verified.
    gmail.gmailHost = QStringLiteral("127.0.0.1");
    gmail.gmailPort = peer.port();
    gmail.caFile = TestCertificate::shared().certFile();
    MailWindow w(gmail);
    // The own-server box is ignored once "Gmail" is ticked.
    w.fill(QStringLiteral("127.0.0.1:1"), QString::fromLatin1(TestUser), QString::fromLatin1(TestPassword));
    w.form->CMail->click();
    MessageBoxAnswerer boxes;
    w.form->Command17->click();
    QTRY_COMPARE(boxes.seen.size(), 1);
    QCOMPARE(peer.recordCount(), 1);
    const QJsonObject r = peer.lastRecord();
    QVERIFY(r[QStringLiteral("tls")].toBool());
    QVERIFY(r[QStringLiteral("authenticated")].toBool());
    // The address typed as the sender appears both here and as the reply address, unlike in the
    // plain mail above.
    QCOMPARE(r[QStringLiteral("sender")].toString(), QStringLiteral("alerts@wardkeep.test"));
    QCOMPARE(r[QStringLiteral("reply_to")].toString(), QStringLiteral("alerts@wardkeep.test"));
    // Searched after the login has been used, so anything written while sending is covered too.
    expectPasswordNowhere(w.home, QString::fromLatin1(TestPassword));
}

void MailWindowTest::unreachableServerIsShownInTheAlertWindowThenTestCompletes()
{
    ClosedPort closed;
    MailWindow w;
    w.fill(QStringLiteral("127.0.0.1:%1").arg(closed.port()), QStringLiteral("me"),
           QStringLiteral("Never-Shown-Pass"));
    // With the login switched on, the password belongs to the attempt that fails, which gives the
    // check for "Never-Shown-Pass" its point.
    w.form->CheckAuth->click();
    // What the user sees while the failure is on screen, before "Test Complete".
    QString shownDuringPause;
    QTimer sampler;
    // Runs from the event loop while the test waits. At 20 ms a look, a pause of 300 ms gives it
    // about fifteen chances. It keeps the first text it sees, so the later comparison also shows
    // that the text did not change.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (w.alert() && w.alert()->isVisible() && shownDuringPause.isEmpty())
            shownDuringPause = w.alert()->LabelQQQQ->text();
    });
    sampler.start(20);
    MessageBoxAnswerer boxes;
    w.form->Command17->click();
    QTRY_COMPARE(boxes.seen.size(), 1);
    // The port number ties the message to this very attempt.
    QVERIFY2(shownDuringPause.contains(QString::number(closed.port())), qPrintable(shownDuringPause));
    QVERIFY(!shownDuringPause.contains(QStringLiteral("Never-Shown-Pass")));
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
    // The empty server box makes sure that a failure naming the closed port can only come from the
    // Gmail settings. The capitals check that the address is recognised whatever its case.
    w.fill(QString(), QStringLiteral("Someone@GMAIL.com"));
    MessageBoxAnswerer boxes;
    w.form->Command17->click();
    // Tested without waiting, as the click itself sets the tick before the mail is done.
    QVERIFY(w.form->CMail->isChecked());
    QTRY_COMPARE(boxes.seen.size(), 1);
    // The Gmail profile was used: it went to the Gmail host, not the empty box.
    QVERIFY2(w.alert()->LabelQQQQ->text().contains(QString::number(closed.port())),
             qPrintable(w.alert()->LabelQQQQ->text()));

    // An address elsewhere does not take the tick back.
    w.form->TextUserName->setText(QStringLiteral("someone@example.org"));
    w.form->Command17->click();
    QTRY_COMPARE(boxes.seen.size(), 2);
    QVERIFY(w.form->CMail->isChecked());
    // The tick is not among the stored settings.
    QCOMPARE(w.home.storedKeys().count(QStringLiteral("CMail")), 0u);
}

void MailWindowTest::alertMailFailureIsAddedUnderTheAlert()
{
    // A server that never answers, given a moment: nothing of the alert waits
    // for it.
    SilentServer silent;
    MailSettings quick;
    // Long enough for the checks right after the click to find the mail still under way, and short
    // enough to fail well within the ten seconds allowed below.
    quick.connectTimeout = std::chrono::milliseconds(1500);
    // The test watches its own program, which is certainly running, so a "Found" entry fires at
    // the first check. The name is lowered because the alert text is compared with it in that
    // form.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower();
    MailWindow w(quick, (self + QStringLiteral(" - Found  - Exact Match \r\n\r\n\r\n")).toUtf8());
    w.fill(QStringLiteral("127.0.0.1:%1").arg(silent.port()));
    // Unticked, monitoring survives the first alert, and the tick() further down can raise a
    // second one.
    w.form->CheckOnOff->setChecked(false);
    w.form->CheckEmail->setChecked(true);
    w.form->TextWhen->setText(QStringLiteral("1"));
    QStringList shown;
    QTimer sampler;
    // Adds a text only when it differs from the last one, so "shown" becomes the sequence of what
    // the label said. Exactly two entries mean the bare alert and then the alert with its failure,
    // with nothing in between.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (w.alert() && (shown.isEmpty() || shown.last() != w.alert()->LabelQQQQ->text()))
            shown << w.alert()->LabelQQQQ->text();
    });
    sampler.start(10);
    MessageBoxAnswerer boxes;
    w.form->Opt1->click();
    // The click is over with the alert on the screen and the mail still out.
    QVERIFY(w.alert() && w.alert()->isVisible());
    const QString alert = w.alert()->LabelQQQQ->text();
    QVERIFY2(alert.startsWith(self + QStringLiteral(" was found  at ")), qPrintable(alert));
    // Still zero: the alert came from the check made on switching on, not from a minute having
    // passed.
    QCOMPARE(w.form->monitor().minutesElapsed(), qint16(0));
    // The failure comes as a line under the alert; nothing takes its place.
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, 10000);
    QCOMPARE(shown[0], alert);
    const QStringList lines = shown[1].split(u'\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], alert);
    QVERIFY2(lines[1].startsWith(QStringLiteral("Mail not sent: ")) &&
                 lines[1].contains(QString::number(silent.port())),
             qPrintable(lines[1]));
    QCOMPARE(boxes.seen.size(), 0);

    // Closed before the next alert's mail fails: the failure goes into the
    // history alone, and the window stays closed.
    const auto failuresKept = [&] {
        // Counts the failures in the history file, which receives them whether or not an alert
        // window is open.
        return readBytes(QDir(w.home.stateDir()).filePath(QStringLiteral("wardkeep/history.log")))
            .count("Mail not sent: ");
    };
    QCOMPARE(failuresKept(), 1);
    // The watched program is still running, so this check alerts again and sends a second mail.
    // The window has to be closed before that mail's 1.5 seconds are over.
    w.form->monitor().tick();
    QVERIFY(w.alert() && w.alert()->isVisible());
    w.alert()->Command1->click();
    // The window may need a turn of the event loop to go away.
    QTRY_VERIFY(!w.alert());
    // Only once the second failure has been recorded does the next check prove that it opened no
    // window.
    QTRY_COMPARE_WITH_TIMEOUT(failuresKept(), 2, 10000);
    QVERIFY(!w.alert());
    QCOMPARE(boxes.seen.size(), 0);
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
    bool answered = false;
    // Plays the user in place of a MessageBoxAnswerer, which would close the box before the alert
    // could be clicked. The timer keeps firing while the box is open.
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        Form2* alert = w.alert();
        // Counts a click only while the alert is visible, and gives up after five. Normally the
        // first round clicks and makes the count 1, and the next finds the alert gone and goes on
        // to the box. If the alert stayed open, the sixth round would still answer the box, so the
        // test would end with a failure instead of hanging.
        if (alert && alert->isVisible() && ++clicks <= 5) {
            boxText = box->text();
            boxOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            // Through the window system, where a modal box holds clicks back.
            QTest::mouseClick(alert->windowHandle(), Qt::LeftButton, {},
                              alert->Command1->geometry().center());
            return;
        }
        // Noted before the box is answered, so it tells whether the alert closed while the box was
        // still open.
        alertClosedUnderTheBox = !alert || !alert->isVisible();
        box->button(QMessageBox::Ok)->click();
        answered = true;
    });
    user.start(20);
    w.form->Command17->click();
    QTRY_VERIFY(answered);
    QCOMPARE(boxText, TestComplete);
    QVERIFY(boxOnTop);
    QVERIFY2(alertClosedUnderTheBox, "the alert's OK did nothing while the box was open");
    // One click was enough, so none was swallowed by the modal box.
    QCOMPARE(clicks, 1);
}

void MailWindowTest::alertMailNamesTheEntryThatFired()
{
    SmtpPeer peer(SmtpPeer::Mode::Plain);
    QVERIFY2(peer.port(), qPrintable(peer.startupError()));
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower();
    MailWindow w({}, (self + QStringLiteral(" - Found  - Exact Match \r\n")).toUtf8());
    w.fill(QStringLiteral("127.0.0.1:%1").arg(peer.port()));
    // Ticked, monitoring ends with the alert, so no later check can add another mail.
    w.form->CheckOnOff->setChecked(true);
    w.form->CheckEmail->setChecked(true);
    w.form->TextWhen->setText(QStringLiteral("1"));
    MessageBoxAnswerer boxes;
    w.form->Opt1->click();
    QTRY_VERIFY(w.alert() && w.alert()->isVisible());
    QTRY_COMPARE(peer.recordCount(), 1);
    QCOMPARE(boxes.seen.size(), 0);
    const QString alertText = w.alert()->LabelQQQQ->text();
    QVERIFY2(alertText.startsWith(self + QStringLiteral(" was found  at ")), qPrintable(alertText));
    QString body = peer.lastRecord()[QStringLiteral("body")].toString();
    // Mail lines end in CR LF while the label uses a bare line feed, so the two can be compared
    // only after this.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The user's message comes first, then an empty line, then the alert exactly as the window
    // shows it.
    QCOMPARE(body.trimmed(), QStringLiteral("Something stopped.\n\n") + alertText);
}

namespace {

// Gives a mail's body in the form the alert label uses: bare line feeds, and no blank space or
// line ends around it.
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
    // No process is expected to have this name, so the "Not Found" entry fires at the first check.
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
    // The second line ends with the system's text for a missing file.
    QCOMPARE(lines[1], QStringLiteral("/nonexistent/prog could not be started: No such file or directory"));
    QTRY_COMPARE(peer.recordCount(), 1);
    // The whole label is expected in the mail, so the result of starting the program must be known
    // before the mail is put together.
    QCOMPARE(bodyOf(peer.lastRecord()), QStringLiteral("Something stopped.\n\n") + lines.join(u'\n'));
}

void MailWindowTest::allClearMailOfItsOwnForEachEntry()
{
    SmtpPeer peer(SmtpPeer::Mode::Plain);
    QVERIFY2(peer.port(), qPrintable(peer.startupError()));
    struct Case
    {
        // The condition is written into the watch list, and the all-clear text is appended to the
        // process name to give the expected subject. "autoOff" sets CheckOnOff.
        const char* condition;
        const char* allClear;
        int entries;
        bool autoOff;
    };
    // Two entries back at one check get a mail each.
    for (const Case& c : {Case{" - Not Found ", " is running again", 2, false},
                          Case{" - Found ", " is no longer running", 1, false},
                          Case{" - Not Found ", " is running again", 1, true}}) {
        // " - Not Found " does not contain "- Found", as "Not" follows the dash, so this is true
        // for the second case alone.
        const bool found = QByteArray(c.condition).contains("- Found");
        std::vector<std::unique_ptr<OwnProcess>> processes;
        QByteArray list;
        QStringList subjects;
        for (int i = 0; i < c.entries; ++i) {
            processes.push_back(std::make_unique<OwnProcess>());
            // A "Found" entry needs its process running before the first check. A "Not Found"
            // entry fires because its process has not been started yet.
            if (found)
                QVERIFY(processes.back()->start());
            list += (processes.back()->name() + QLatin1String(c.condition) +
                     QStringLiteral(" - Exact Match \r\n"))
                        .toUtf8();
            subjects << processes.back()->name() + QLatin1String(c.allClear);
        }
        MailWindow w({}, list);
        w.fill(QStringLiteral("127.0.0.1:%1").arg(peer.port()));
        w.form->CheckOnOff->setChecked(c.autoOff);
        w.form->CheckEmail->setChecked(true);
        w.form->TextWhen->setText(QStringLiteral("1"));
        MessageBoxAnswerer boxes;
        // One server serves all three cases, so counts are taken relative to this. The cases add
        // three, two and one mails, which makes it 0, 3 and 5.
        const qsizetype before = peer.recordCount();
        w.form->Opt1->click();
        // One mail tells the alert of every entry.
        QTRY_COMPARE(peer.recordCount(), before + 1);
        // Turns each process into the opposite state, which ends the condition that raised the
        // alert.
        for (const auto& process : processes) {
            if (found)
                process->stop();
            else
                QVERIFY(process->start());
        }
        if (c.autoOff) {
            // Monitoring ended with the alert: the check of the next "On"
            // finds the process back and says nothing.
            w.form->Opt1->click();
            QVERIFY(!w.form->monitor().alertRaised());
            // A mail that must not come cannot be waited for, so half a second is left for it to
            // turn up.
            QTest::qWait(500);
            QCOMPARE(peer.recordCount(), before + 1);
            continue;
        }
        w.form->monitor().tick();
        QTRY_COMPARE(peer.recordCount(), before + 1 + c.entries);
        // Its own subject, and its line with the time as the whole body: the
        // alert's subject and message are for alerts.
        const QStringList shown = w.alert()->LabelQQQQ->text().split(u'\n');
        QStringList mailed;
        for (int i = 1; i <= c.entries; ++i) {
            // Records are numbered from 1 and the alert's mail is number before + 1, so the
            // all-clears follow it. In the first case, with before at 0, they are records 2 and 3.
            const QJsonObject r = peer.record(before + 1 + i);
            const QString subject = r[QStringLiteral("subject")].toString();
            QVERIFY2(subjects.contains(subject), qPrintable(subject));
            QVERIFY2(shown.contains(bodyOf(r)), qPrintable(bodyOf(r)));
            QVERIFY2(bodyOf(r).startsWith(subject + QStringLiteral(" at ")), qPrintable(bodyOf(r)));
            mailed << subject;
        }
        // The mails may arrive in any order. Sorting removes that, and comparing the full lists
        // still catches a subject mailed twice or left out.
        mailed.sort();
        subjects.sort();
        QCOMPARE(mailed, subjects);
        // Once per alert.
        w.form->monitor().tick();
        QTest::qWait(500);
        QCOMPARE(peer.recordCount(), before + 1 + c.entries);
        QCOMPARE(boxes.seen.size(), 0);
    }
}

void MailWindowTest::playerAndMailFailuresEachALineUnderTheAlert()
{
    ClosedPort closed;
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower();
    MailWindow w({}, (self + QStringLiteral(" - Found  - Exact Match \r\n")).toUtf8());
    // With the player in the program's folder it can be started and reports the missing sound file
    // itself. Without it the failure would be that the player cannot start.
    QVERIFY(
        QFile::copy(QStringLiteral(WHX3_PATH), QDir(w.home.programDir()).filePath(QStringLiteral("whx3"))));
    w.fill(QStringLiteral("127.0.0.1:%1").arg(closed.port()));
    w.form->CheckOnOff->setChecked(false);
    w.form->CheckEmail->setChecked(true);
    w.form->Check2->setChecked(true);
    w.form->Check3->setChecked(true);
    // A name of many words, so that the player's line wraps again and again.
    const QString sound = QDir(w.home.programDir())
                              .filePath(QStringLiteral("the alarm sound that was moved away from this folder "
                                                       "some time ago by someone tidying up the disk, who "
                                                       "did not know that the process watcher still "
                                                       "needed it for the alert it plays whenever one of "
                                                       "the servers in the back room stops answering.wav"));
    w.form->Text2->setText(sound);
    w.form->TextWhen->setText(QStringLiteral("1"));
    // Set up before the click so that the first failure is counted too.
    QSignalSpy failures(&w.form->alertDispatcher().sound(), &AlertSound::failed);
    MessageBoxAnswerer boxes;
    w.form->Opt1->click();
    QVERIFY(w.alert() && w.alert()->isVisible());
    // Both failures come within moments, in either order.
    QTRY_COMPARE_WITH_TIMEOUT(w.alert()->LabelQQQQ->text().split(u'\n').size(), 3, 10000);
    const QStringList lines = w.alert()->LabelQQQQ->text().split(u'\n');
    QVERIFY2(lines[0].startsWith(self + QStringLiteral(" was found  at ")), qPrintable(lines[0]));
    const QString player = QStringLiteral("whx3: cannot play \"") + sound;
    const QString mail = QStringLiteral("Mail not sent: ");
    // The player and the mail fail independently, so either may be second. The alert itself has to
    // stay first.
    QVERIFY2((lines[1].startsWith(player) && lines[2].startsWith(mail)) ||
                 (lines[1].startsWith(mail) && lines[2].startsWith(player)),
             qPrintable(lines.join(u'\n')));
    // Every line is in sight: none is cut off at the window's usual limit,
    // and the button sits below them.
    QLabel* label = w.alert()->LabelQQQQ;
    // heightForWidth() gives the height the wrapped text needs at the label's present width. A
    // smaller label would hide its last lines.
    QVERIFY2(label->height() >= label->heightForWidth(label->width()),
             qPrintable(
                 QStringLiteral("%1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
    QVERIFY(w.alert()->Command1->y() >= label->geometry().bottom());
    // The window must have grown along with the label, or the button would be pushed out of it.
    QVERIFY(w.alert()->Command1->geometry().bottom() < w.alert()->height());
    // A replay's failure adds nothing.
    QTRY_VERIFY_WITH_TIMEOUT(failures.count() >= 2, 10000);
    // By now the player has failed at least twice, and the label still holds the same three lines.
    QCOMPARE(w.alert()->LabelQQQQ->text(), lines.join(u'\n'));
    QCOMPARE(boxes.seen.size(), 0);
}
