/*
 * Runs the main window as a user would, on a test home with its own settings, data and program
 * directories, and checks the outcome on the controls, in the stored keys and in the bytes of the
 * watch list file. A typical test prepares files, builds a TestForm, types or clicks, and then
 * reads the disk back. Message boxes are collected by a MessageBoxAnswerer, which has to exist
 * before the action that raises one. Work done by other processes or by the event loop is awaited
 * with QTRY macros. Where permissions matter and the tests run as root, the test program starts a
 * copy of itself as another user through addEntryChild.
 */
#include "tests/ui/Form1Test.h"

#include "tests/support/PipeWatchdog.h"
#include "tests/ui/UiTestSupport.h"

#include "ui/CaptionFit.h"
#include "ui/Form1.h"
#include "ui/ListPreload.h"
#include "ui/TrayToolTip.h"
#include "notify/Twips.h"
#include "engine/WatchEntry.h"
#include "engine/WatchList.h"
#include "engine/WatchListFile.h"

#include <wardkeep_config.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wardkeep;

namespace {

// A twip is 1/1440 inch, so at 96 dots per inch 15 twips make one pixel: px(1215) is 81.
int px(int twips)
{
    return twipsToPixels(twips, 96);
}

// Sends one key at a time, so the box reports a change per character as it does for a user. The
// text goes in at the cursor and nothing is cleared first; setting the focus from code does not
// select the old text as tabbing in would.
void typeInto(QLineEdit* box, const QString& text)
{
    box->setFocus();
    QTest::keyClicks(box, text);
}

// A stand-in for xdg-open, first on PATH for its lifetime: a real process that
// records the address it was handed and exits with the status the test chose.
class FakeOpener
{
public:
    // The old PATH is saved in the initialiser, before the body puts the script's folder in front
    // of it. Processes the window starts later inherit the changed value.
    explicit FakeOpener(int status = 0) : m_path(qgetenv("PATH"))
    {
        QFile script(m_dir.filePath(QStringLiteral("xdg-open")));
        if (script.open(QIODevice::WriteOnly)) {
            // The script appends, so several openers add their lines to one file instead of
            // replacing each other's. QString::arg fills %1 with that file and %2 with the exit
            // status, and leaves the shell's own %s alone.
            script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\nexit %2\n")
                             .arg(m_dir.filePath(QStringLiteral("opened")))
                             .arg(status)
                             .toUtf8());
            // Without the execute bit the search along PATH would pass this script by and go on to
            // a real xdg-open.
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_path);
    }
    // The environment belongs to the whole test process, so the saved PATH has to come back before
    // the next test starts its own programs.
    ~FakeOpener() { qputenv("PATH", m_path); }

    // Sorted: the openers run side by side and may finish in any order.
    QStringList opened() const
    {
        // The openers write this file at their own pace, so callers poll opened() with
        // QTRY_COMPARE rather than read it once.
        QStringList lines = QString::fromUtf8(readBytes(m_dir.filePath(QStringLiteral("opened"))))
                                .split(u'\n', Qt::SkipEmptyParts);
        lines.sort();
        return lines;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};

// Runs this program's --add-entry mode as nobody on the home's program
// directory, and waits for it. Root passes every permission check, so only
// another user meets what an ordinary user meets. The copy of this program
// goes into the shared home: the build tree may lie in a folder that only
// root may enter.
void runAddEntryAsNobody(const TestHome& home, QProcess& child)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform needs no display, which the other user may not be allowed to use.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.root());
    // The runtime directory belongs to the user who runs the tests, so the child must not be
    // pointed at it.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    child.setProcessEnvironment(env);
    const QString self = QDir(home.root()).filePath(QStringLiteral("ui_tests"));
    QFile::copy(QCoreApplication::applicationFilePath(), self);
    // Qt's permission flags take one hex digit each for owner, current user, group and others.
    // 0x7555 is therefore mode 0755: others may run the copy but not change it.
    QFile::setPermissions(self, QFileDevice::Permissions(0x7555));
    // --clear-groups drops root's supplementary groups; left in place, one of them could still
    // grant access that an ordinary user would not have.
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), self, QStringLiteral("--add-entry"), home.programDir()});
    // The outcome is not judged here. Callers look at exitStatus and exitCode, since one test
    // expects the child to succeed and another expects it to be refused.
    child.waitForFinished(60000);
}

// Puts the shipped pages into the program directory, as the build and the install do.
void placePages(const TestHome& home)
{
    for (const char* page : {WARDKEEP_HELP_PAGE, WARDKEEP_EXAMPLES_PAGE, WARDKEEP_CUSTOM_PAGE}) {
        QFile file(QDir(home.programDir()).filePath(QString::fromUtf8(page)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("<!DOCTYPE html><title>page</title>") > 0);
    }
}

QString pageUrl(const TestHome& home, const char* page)
{
    // Built with QUrl, so blanks or special characters in the temporary path are written as they
    // are in the address handed to the opener.
    return QUrl::fromLocalFile(QDir(home.programDir()).filePath(QString::fromUtf8(page))).toString();
}

} // namespace

// The body of the --add-entry mode: it starts a window on the given program directory, tries one
// Add and reports through its exit code. 0 means the list holds exactly one entry afterwards, 1
// means another count, and 2 means that the directory argument was not given. Called directly as
// well when the tests do not run as root.
int Form1Test::addEntryChild(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    Form1::Setup setup;
    setup.programDirectory = QString::fromLocal8Bit(argv[2]);
    // An empty wait function: the list is written without a pause, which this mode has no use for.
    setup.listWait = {};
    MessageBoxAnswerer boxes;
    Form1 form(std::move(setup));
    form.startUp();
    form.tellStartUpProblems();
    form.TextUrls->setText(QStringLiteral("other.bin"));
    form.Command3->click();
    // Line breaks inside a message become blanks, so one message is one output line. The parent
    // splits the output at line breaks and looks for the "message: " prefix.
    for (const MessageBoxAnswerer::Seen& seen : boxes.seen)
        std::printf("message: %s\n", qPrintable(QString(seen.text).replace(u'\n', u' ')));
    // Both callers start with a list that loads as empty, so a count of one means that the Add was
    // accepted.
    return form.watchList().count() == 1 ? 0 : 1;
}

// Fixes the state of a window with nothing stored. Other tests lean on it: the interval starts at
// 5, the list switch is ticked, and a start leaves one key behind.
void Form1Test::firstStartOnAnEmptyStore()
{
    TestHome home;
    TestForm form(home);

    QCOMPARE(form->windowTitle(), QStringLiteral("Wardkeep 2.1 - ") + QStringLiteral(WARDKEEP_WEB_DOMAIN));
    QCOMPARE(form->TextWhen->text(), QStringLiteral("5"));
    QCOMPARE(form->Text2->text(), QDir(home.programDir()).absoluteFilePath(QStringLiteral("ding.wav")));
    // The default sound path must not depend on the folder the program happens to be started from.
    QVERIFY(QDir::isAbsolutePath(form->Text2->text()));
    QVERIFY(form->CheckOnOff->isChecked());
    for (QCheckBox* box : {form->Check2, form->Check3, form->CheckEmail, form->CheckAuth, form->CMail})
        QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
    for (QLineEdit* box :
         {form->TextUrls, form->Text1, form->TextUserName, form->TextPassword, form->TextEmailTo,
          form->TextEmailFrom, form->TextEmailSubject, form->TextMessage, form->TextSMTP})
        QVERIFY2(box->text().isEmpty(), qPrintable(box->objectName()));
    QVERIFY(form->Opt2->isChecked() && !form->Opt1->isChecked());
    QVERIFY(form->OptionNotFound->isChecked() && form->OptionExactMatch->isChecked());
    QVERIFY(!form->TimerData->isActive());
    QCOMPARE(form->TimerData->interval(), 59999);
    QCOMPARE(form->List1->count(), 0);
    QCOMPARE(form->List2->count(), 0);
    QCOMPARE(form->Label4->text(), QString());

    const std::map<QString, QString> keys = home.storedKeys();
    // Later tests count keys from this baseline: one after a start, two once a single other
    // setting has changed.
    QCOMPARE(keys.size(), std::size_t(1));
    QCOMPARE(keys.at(QStringLiteral("CheckEmail")), QStringLiteral("0"));
}

void Form1Test::windowLayoutAndTabOrder()
{
    TestHome home;
    TestForm form(home);
    QVERIFY(QTest::qWaitForWindowActive(form.get()));

    // 9400 by 6435 twips outside, with a frame of 115 by 510: the process
    // column, from 9360 twips on, is out of view.
    QCOMPARE(form->size(), QSize(px(9400 - 115), px(6435 - 510)));
    // The inner width is 9285 twips, 619 pixels, and List2 begins at 9360 twips, pixel 624. It
    // exists and can be reached, but lies past the right edge until the window is widened.
    QVERIFY(form->List2->x() >= form->width());
    QVERIFY(form->Command11->x() >= form->width());
    // This is the button that widens the window, so it has to be in view while the window is
    // narrow.
    QVERIFY(form->Command10->geometry().right() < form->width());
    QCOMPARE(QApplication::focusWidget(), form->TextWhen);

    // Positions are twips converted at 96 dots per inch, inside their container.
    const struct
    {
        QWidget* control;
        QWidget* container;
        // Relative to the container and not to the window, because pos() of a child counts from
        // its parent's corner.
        QRect twips;
        QString caption;
    } placed[] = {
        {form->TextWhen, form.get(), {3840, 360, 1215, 285}, QStringLiteral("5")},
        {form->Command8, form.get(), {5160, 4920, 1215, 375}, QStringLiteral("E&xit")},
        {form->Command10, form.get(), {7680, 5400, 1455, 375}, QStringLiteral("Show Processess")},
        {form->List2, form.get(), {9360, 720, 2775, 4545}, QString()},
        {form->Frame2, form.get(), {3840, 720, 5295, 1455}, QStringLiteral("Notfication Options")},
        {form->Command17, form.get(), {7560, 4320, 1215, 375}, QStringLiteral("Test Email")},
        {form->List1, form->Frame77, {120, 3600, 3375, 1425}, QString()},
        {form->Text2, form->Frame2, {2280, 600, 2535, 285}, QString()},
        {form->TextSMTP, form->Frame5, {960, 1440, 3975, 285}, QString()},
        {form->OptionExamples, form->Frame44, {120, 480, 1440 - 120, 195}, QStringLiteral("Show Examples")},
        {form->OptionCommandLine, form->Frame44, {1440, 480, 1335, 195}, QStringLiteral("Command Line")},
        {form->Label17777,
         form->Frame77,
         {120, 840, 3375, 495},
         QStringLiteral("Enter Path of Program to Start if process is not found (Optional)")},
    };
    for (const auto& p : placed) {
        const QString name = p.control->objectName();
        QCOMPARE(p.control->parentWidget(), p.container);
        QCOMPARE(p.control->pos(), QPoint(px(p.twips.x()), px(p.twips.y())));
        QCOMPARE(p.control->height(), px(p.twips.height()));
        // Position and height are exact, but the width is a lower bound, because a control may be
        // wider than its twips to show its caption.
        QVERIFY2(p.control->width() >= px(p.twips.width()), qPrintable(name));
        // The text boxes and lists in the table match none of these three types, so their caption
        // column is not compared.
        if (auto* button = qobject_cast<QAbstractButton*>(p.control))
            QCOMPARE(button->text(), p.caption);
        else if (auto* frame = qobject_cast<QGroupBox*>(p.control))
            QCOMPARE(frame->title(), p.caption);
        else if (auto* label = qobject_cast<QLabel*>(p.control))
            QCOMPARE(label->text(), p.caption);
    }
    // Show Examples ends where Command Line begins; Command Line shows its
    // whole caption inside the frame.
    QCOMPARE(form->OptionExamples->geometry().right() + 1, form->OptionCommandLine->x());
    QVERIFY(form->OptionCommandLine->width() >= form->OptionCommandLine->sizeHint().width());
    QVERIFY(form->OptionCommandLine->geometry().right() < form->Frame44->width());
    // Every control can be found by its own name.
    for (const char* name :
         {"Label2", "Label4", "Label1", "Label1777", "Label5", "Label10", "Label11", "Label12", "Label14",
          "Label15", "Label17", "Label19", "Frame27", "Frame44", "Frame5", "Frame77"})
        QVERIFY2(form->findChild<QWidget*>(QString::fromLatin1(name)), name);
    QVERIFY(form->findChild<QTimer*>(QStringLiteral("TimerData")));

    QCOMPARE(form->TextPassword->echoMode(), QLineEdit::Password);
    // The style decides which character hides the password, so it is asked for this very box; the
    // default of another style may differ.
    QCOMPARE(form->TextPassword->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                    form->TextPassword),
             int('*'));
    QCOMPARE(form->TextPassword->toolTip(),
             QStringLiteral("Note: PASSOWRDS are not saved for Security Reasons"));

    // Tab walks the controls in the window's order, from the interval on,
    // entering each group of options at its selected button.
    // "Remember" follows the password, but these tests run without a
    // keyring, where it is disabled and Tab passes it by.
    QTRY_VERIFY(!form->CheckRemember->isEnabled());
    // The focus chain includes disabled widgets. That is how the place of this box can be checked
    // although a Tab key press skips it.
    QCOMPARE(form->TextPassword->nextInFocusChain(), form->CheckRemember);
    // A group of radio buttons appears once, by its selected button, because the arrow keys and
    // not Tab move inside it. Changing a default selection therefore changes this list as well.
    const QStringList expected = {
        "TextWhen",       "CheckAutostart",
        "Opt2",
        "Check2",         "Check3",
        "CheckEmail",     "Text2",
        "Command1",       "Command2",
        "Command9",       "Command8",
        "TextUserName",   "TextPassword",
        "TextSMTP",       "TextEmailTo",
        "TextEmailFrom",  "TextEmailSubject",
        "TextMessage",    "Command4",
        "CheckAuth",      "TextUrls",
        "OptionNotFound", "OptionExactMatch",
        "List1",          "Command5",
        "Command3",       "List2",
        "Text1",          "CheckOnOff",
        "Command10",      "Command11",
        "Command12",      "Command14",
        "Command17",      "CMail",
    };
    QStringList walked{QApplication::focusWidget()->objectName()};
    // Starts at 1 because the focused control is already the first name. The walk ends with the
    // list, so it says nothing about controls that follow CMail.
    for (int i = 1; i < expected.size(); ++i) {
        // The key goes to whatever has the focus at that moment; a control that kept Tab for
        // itself would show up as a repeated name.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << QApplication::focusWidget()->objectName();
    }
    // The narrow window hides List2 and Command11; Qt still tabs into them.
    QCOMPARE(walked, expected);

    // "Start at login" came later, into room nothing else uses, in view at
    // the narrow width.
    const QRect autostart = form->CheckAutostart->geometry();
    QCOMPARE(autostart.topLeft(), QPoint(px(5160), px(30)));
    QVERIFY(autostart.right() < form->width());
    // geometry() is given in the parent's coordinates, so only direct children of the same parent
    // can be compared without mapping.
    for (QWidget* other : form->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Child windows such as dialogs are left out: their geometry is in screen coordinates and
        // would give accidental overlaps.
        if (other != form->CheckAutostart && !other->isWindow())
            QVERIFY2(!other->geometry().intersects(autostart), qPrintable(other->objectName()));
    }
    // So did "Remember", in the mail frame's title row, its caption whole.
    const QRect remember = form->CheckRemember->geometry();
    QCOMPARE(form->CheckRemember->parentWidget(), form->Frame5);
    QVERIFY(remember.right() < form->Frame5->width());
    QVERIFY(form->CheckRemember->width() >= form->CheckRemember->sizeHint().width());
    // The same sibling check inside the frame. A caption added later in the title row of this
    // frame would be caught here.
    for (QWidget* other : form->Frame5->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (other != form->CheckRemember)
            QVERIFY2(!other->geometry().intersects(remember), qPrintable(other->objectName()));
    }
}

// For each check box and radio button this finds the nearest control that covers its right part,
// and requires the caption to fit into what is left. It measures with the button's current font,
// so a caption fitted by a smaller font passes.
void Form1Test::captionsEndBeforeTheNextControl()
{
    // A caption that runs into the control beside it is cut where that one is
    // drawn ("Show Exampl", "Mail Server Requires Authenticatio" under Gmail).
    TestHome home;
    TestForm form(home);
    // Buttons sit in different frames, so rectangles are mapped to window coordinates before they
    // are compared.
    const auto inWindow = [&](const QWidget* w) {
        return QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size());
    };
    QList<QWidget*> controls;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        // Group boxes are left out because they surround the buttons and would count as covering
        // them. Unnamed widgets and children of buttons are parts of other controls.
        if (!qobject_cast<QGroupBox*>(w) && w->parentWidget() &&
            !qobject_cast<QAbstractButton*>(w->parentWidget()) && w->objectName().size() > 0)
            controls << w;
    }
    int checked = 0;
    for (QAbstractButton* button : form->findChildren<QAbstractButton*>()) {
        if (!qobject_cast<QCheckBox*>(button) && !qobject_cast<QRadioButton*>(button))
            continue;
        const QRect own = inWindow(button);
        // Starts as the full width and shrinks to the closest neighbour. With the button at x 100
        // and 120 wide, a control beginning at 190 leaves 90, and a second one at 170 lowers that
        // to 70.
        int visible = button->width();
        QString limit;
        for (QWidget* other : controls) {
            const QRect theirs = inWindow(other);
            // A control that begins at or left of the button's own left edge is passed over,
            // because it does not cut the caption's end.
            if (other != button && theirs.intersects(own) && theirs.left() > own.left() &&
                theirs.left() - own.left() < visible) {
                visible = theirs.left() - own.left();
                limit = other->objectName();
            }
        }
        // Taken from the button's own font, since the size may differ from one button to the next.
        const int caption = QFontMetrics(button->font()).horizontalAdvance(button->text());
        QVERIFY2(caption <= captionRoom(*button, visible),
                 qPrintable(QStringLiteral("%1 (\"%2\", %3 pt) needs %4 px, has %5 before %6")
                                .arg(button->objectName(), button->text())
                                .arg(button->font().pointSizeF())
                                .arg(caption)
                                .arg(captionRoom(*button, visible))
                                .arg(limit.isEmpty() ? QStringLiteral("its end") : limit)));
        ++checked;
    }
    // Guards the loop itself: had it found no buttons, the checks above would have passed without
    // testing anything. Adding or removing a check box or radio button changes this number.
    QCOMPARE(checked, 16);
    // Fitted in place: neither they nor their neighbours moved.
    QCOMPARE(form->OptionExamples->geometry(), QRect(px(120), px(480), px(1440 - 120), px(195)));
    QCOMPARE(form->CheckAuth->geometry(), QRect(px(960), px(1800), px(3015), px(195)));
    QCOMPARE(form->CMail->pos(), QPoint(px(7680), px(4080)));
    QCOMPARE(form->OptionCommandLine->pos(), QPoint(px(1440), px(480)));
    QCOMPARE(form->CheckAuth->parentWidget(), form->Frame5);
}

// Qt remembers a button per group for tabbing in. The test makes the user's last click and the
// program's later choice differ, and expects Tab to land on the button that is checked now.
void Form1Test::tabEntersGroupsAtWhatTheProgramSelected()
{
    TestHome home;
    placePages(home);
    TestForm form(home);
    FakeOpener opener;
    MessageBoxAnswerer boxes;
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // The user picks On and Partial Match; then the program takes both back,
    // as the switch-off after an alert and Show Examples do.
    QTest::mouseClick(form->Opt1, Qt::LeftButton);
    QTest::mouseClick(form->OptionContains, Qt::LeftButton);
    QVERIFY(form->Opt1->isChecked() && form->OptionContains->isChecked());
    // setChecked instead of a click, because this stands for a change made by the program, which
    // does not move the focus.
    form->Opt2->setChecked(true);
    // Showing the examples sets the match mode back to Exact Match, so the group again holds
    // another choice than the last one clicked.
    QTest::mouseClick(form->OptionExamples, Qt::LeftButton);
    QVERIFY(form->OptionExactMatch->isChecked());

    // Starts from a known control and returns the name of the one reached. The keys go to the
    // current focus, so each press continues from where the last one ended.
    const auto tabFrom = [](QWidget* start, int presses) {
        start->setFocus();
        for (int i = 0; i < presses; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return QApplication::focusWidget()->objectName();
    };
    // Two presses: TextWhen to CheckAutostart, then into the On/Off group. A group entered at the
    // last clicked button would answer Opt1.
    QCOMPARE(tabFrom(form->TextWhen, 2), QStringLiteral("Opt2"));
    // Two presses again: the first enters the condition group at OptionNotFound, the second enters
    // the match group.
    QCOMPARE(tabFrom(form->TextUrls, 2), QStringLiteral("OptionExactMatch"));
}

// Stored text is shown as it stands, even "abc" as an interval or an empty sound path. The two
// entry boxes are the exception: their keys exist, but a new window leaves the boxes empty.
void Form1Test::storedValuesComeBack()
{
    TestHome home;
    home.store({{"TextWhen", "abc"},
                {"Text2", ""},
                {"c2", "1"},
                {"c3", "1"},
                {"TextSMTP", "mail.example.org:2525"},
                {"TextUserName", "watcher"},
                {"TextEmailTo", "a@example.org; b@example.org"},
                {"TextEmailFrom", "me@example.org"},
                {"TextMessage", "It stopped"},
                {"TextEmailSubject", "Alert"},
                {"CheckAuth", "1"},
                {"CheckOnOff", "0"},
                {"CheckEmail", "1"},
                {"TextUrls", "never read"},
                {"Text1", "never read"}});
    // CheckEmail is stored as "1" above, so the value that a start writes for it equals the old
    // one, and the before and after maps can match exactly.
    const std::map<QString, QString> before = home.storedKeys();
    TestForm form(home);

    QCOMPARE(form->TextWhen->text(), QStringLiteral("abc"));
    QCOMPARE(form->Text2->text(), QString());
    QVERIFY(form->Check2->isChecked() && form->Check3->isChecked() && form->CheckAuth->isChecked());
    QVERIFY(!form->CheckOnOff->isChecked());
    QVERIFY(form->CheckEmail->isChecked());
    QCOMPARE(form->TextSMTP->text(), QStringLiteral("mail.example.org:2525"));
    QCOMPARE(form->TextEmailTo->text(), QStringLiteral("a@example.org; b@example.org"));
    QCOMPARE(form->TextEmailSubject->text(), QStringLiteral("Alert"));
    QCOMPARE(form->TextMessage->text(), QStringLiteral("It stopped"));
    QCOMPARE(form->TextUrls->text(), QString());
    QCOMPARE(form->Text1->text(), QString());
    // Loading writes back only what it read: no key changes, none is added.
    QCOMPARE(home.storedKeys(), before);
}

void Form1Test::invalidStoredValuesKeepTheInitialOnes()
{
    TestHome home;
    // None of these is a value the control accepts: the check boxes take 0 or 1, and OptCheck here
    // is neither True nor False. Note that "2" and "-1" are refused too, although they are
    // numbers.
    home.store(
        {{"c2", "yes"}, {"c3", "2"}, {"CheckOnOff", "-1"}, {"CheckEmail", "x"}, {"OptCheck", "Maybe"}});
    TestForm form(home);

    QVERIFY(!form->Check2->isChecked());
    QVERIFY(!form->Check3->isChecked());
    QVERIFY(form->CheckOnOff->isChecked());
    QVERIFY(!form->CheckEmail->isChecked());
    QVERIFY(form->Opt2->isChecked());
    // Nothing changed, so nothing was written but the start's own CheckEmail.
    const std::map<QString, QString> keys = home.storedKeys();
    QCOMPARE(keys.at(QStringLiteral("c2")), QStringLiteral("yes"));
    QCOMPARE(keys.at(QStringLiteral("CheckOnOff")), QStringLiteral("-1"));
    QCOMPARE(keys.at(QStringLiteral("OptCheck")), QStringLiteral("Maybe"));
    QCOMPARE(keys.at(QStringLiteral("CheckEmail")), QStringLiteral("0"));
}

void Form1Test::optCheckTrueSelectsOn()
{
    TestHome home;
    home.store({{"OptCheck", "True"}, {"CheckOnOff", "1"}});
    TestForm form(home);
    QVERIFY(form->Opt1->isChecked());
    QVERIFY(!form->Opt2->isChecked());
    // Selecting Opt1 during the load must not be stored as something else; the key still reads as
    // it did before the window opened.
    QCOMPARE(home.storedKeys().at(QStringLiteral("OptCheck")), QStringLiteral("True"));

    // The user's own choice is stored at once.
    form->Opt2->click();
    QCOMPARE(home.storedKeys().at(QStringLiteral("OptCheck")), QStringLiteral("False"));
    form->Opt1->click();
    QCOMPARE(home.storedKeys().at(QStringLiteral("OptCheck")), QStringLiteral("True"));
}

// The stored column is what the key holds after the whole input, not what was typed. Check box
// rows leave typed empty, and the test uses that to choose between clicking and typing.
void Form1Test::persistedControlsWriteOnChangeOnly_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typed"); // empty: click the check box
    QTest::addColumn<QString>("stored");
    // The box starts at 5 and the cursor stands at its end, so typing 7 gives 57.
    QTest::newRow("TextWhen") << "TextWhen"
                              << "TextWhen"
                              << "7"
                              << "57";
    // The expected value is filled in at run time, because the default path lies in a program
    // directory that differs per run.
    QTest::newRow("Text2") << "Text2"
                           << "Text2"
                           << "x"
                           << "";
    QTest::newRow("Text1") << "Text1"
                           << "Text1"
                           << "/opt/Run Me -v"
                           << "/opt/Run Me -v";
    QTest::newRow("TextUrls") << "TextUrls"
                              << "TextUrls"
                              << "Firefox-ESR"
                              << "Firefox-ESR";
    // The key is not always the control's name: Check2 and Check3 are stored as c2 and c3.
    QTest::newRow("Check2") << "Check2"
                            << "c2"
                            << ""
                            << "1";
    QTest::newRow("Check3") << "Check3"
                            << "c3"
                            << ""
                            << "1";
    // This box starts ticked, so one click unticks it and stores 0, unlike the other check box
    // rows.
    QTest::newRow("CheckOnOff") << "CheckOnOff"
                                << "CheckOnOff"
                                << ""
                                << "0";
    QTest::newRow("CheckEmail") << "CheckEmail"
                                << "CheckEmail"
                                << ""
                                << "1";
}

void Form1Test::persistedControlsWriteOnChangeOnly()
{
    QFETCH(QString, control);
    QFETCH(QString, key);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    TestHome home;
    TestForm form(home);
    // The key must be absent before the change; otherwise finding it afterwards would prove
    // nothing. CheckEmail is exempt because the start has already written it.
    if (key != QStringLiteral("CheckEmail"))
        QVERIFY(!home.storedKeys().count(key));

    if (typed.isEmpty()) {
        auto* box = form->findChild<QCheckBox*>(control);
        // Clicks near the left edge, on the indicator. The widget can be wider than its caption,
        // and a click in the empty part on the right would not toggle it.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    } else {
        auto* box = form->findChild<QLineEdit*>(control);
        if (key == QStringLiteral("Text2")) {
            // Whatever the default path is, the key has to hold that path with the typed character
            // at its end.
            stored = box->text() + typed;
        }
        // Moves the cursor to the end without marking text, so the typed keys add to the default
        // and do not replace it.
        box->end(false);
        typeInto(box, typed);
    }
    QCOMPARE(home.storedKeys().at(key), stored);
    // CheckEmail is the one key every start writes.
    QCOMPARE(home.storedKeys().size(), std::size_t(key == QStringLiteral("CheckEmail") ? 1 : 2));
}

// Mail fields are held in the window until Command4 stores them together. The password and the
// CMail box stay out even then, which is checked in the keys, in the files and in a second window.
void Form1Test::mailSettingsOnlyOnSaveAndNeverThePassword()
{
    const QString password = QStringLiteral("Pa55-w0rd-never-stored");
    TestHome home;
    {
        TestForm form(home);
        typeInto(form->TextSMTP, QStringLiteral("127.0.0.1:2525"));
        typeInto(form->TextUserName, QStringLiteral("watcher"));
        typeInto(form->TextEmailTo, QStringLiteral("ops@example.org"));
        typeInto(form->TextEmailFrom, QStringLiteral("box@example.org"));
        typeInto(form->TextMessage, QStringLiteral("Process gone"));
        typeInto(form->TextEmailSubject, QStringLiteral("Wardkeep"));
        typeInto(form->TextPassword, password);
        form->CheckAuth->click();
        form->CMail->click();
        // Seven fields, a tick and the CMail box have been changed by now, and the store still
        // holds just the key from the start.
        QCOMPARE(home.storedKeys().size(), std::size_t(1));

        MessageBoxAnswerer boxes;
        form->Command4->click();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].text, QStringLiteral("Mail Options Saved"));
        QCOMPARE(boxes.seen[0].title, QStringLiteral("Sentrel 2.1"));

        const std::map<QString, QString> keys = home.storedKeys();
        QCOMPARE(keys.at(QStringLiteral("TextSMTP")), QStringLiteral("127.0.0.1:2525"));
        QCOMPARE(keys.at(QStringLiteral("TextUserName")), QStringLiteral("watcher"));
        QCOMPARE(keys.at(QStringLiteral("TextEmailTo")), QStringLiteral("ops@example.org"));
        QCOMPARE(keys.at(QStringLiteral("TextEmailFrom")), QStringLiteral("box@example.org"));
        QCOMPARE(keys.at(QStringLiteral("TextMessage")), QStringLiteral("Process gone"));
        QCOMPARE(keys.at(QStringLiteral("TextEmailSubject")), QStringLiteral("Wardkeep"));
        QCOMPARE(keys.at(QStringLiteral("CheckAuth")), QStringLiteral("1"));
        // Seven mail keys plus CheckEmail. A ninth would mean that the password or the CMail box
        // had been stored as well.
        QCOMPARE(keys.size(), std::size_t(8));

        // An edit after saving is not stored until the next save.
        typeInto(form->TextUserName, QStringLiteral("2"));
        QCOMPARE(home.storedKeys().at(QStringLiteral("TextUserName")), QStringLiteral("watcher"));
        form->TextUrls->setText(QStringLiteral("x"));
        // An Add makes the program write its list file too, so the search below covers that file
        // as well as the settings.
        form->Command3->click();
    }

    // Not in any file the program wrote, nor back at the next start.
    for (const QString& dir : {home.configDir(), home.dataDir(), home.programDir()}) {
        for (const QFileInfo& file : QDir(dir).entryInfoList(QDir::Files)) {
            QVERIFY2(!readBytes(file.filePath()).contains(password.toUtf8()), qPrintable(file.filePath()));
        }
    }
    TestForm again(home);
    // Empty again while the other mail fields come back, so the user has to type the password anew
    // in this setup.
    QCOMPARE(again->TextPassword->text(), QString());
    QVERIFY(!again->CMail->isChecked());
    QCOMPARE(again->TextUserName->text(), QStringLiteral("watcher"));
    QCOMPARE(again->TextSMTP->text(), QStringLiteral("127.0.0.1:2525"));
    QCOMPARE(again->TextEmailTo->text(), QStringLiteral("ops@example.org"));
    QCOMPARE(again->TextEmailFrom->text(), QStringLiteral("box@example.org"));
    QCOMPARE(again->TextEmailSubject->text(), QStringLiteral("Wardkeep"));
    QCOMPARE(again->TextMessage->text(), QStringLiteral("Process gone"));
    QVERIFY(again->CheckAuth->isChecked());
}

// Covers the whole life of a list: two adds, two refused clicks and two removes. After each change
// that goes through, the file is compared byte for byte with what the list box shows.
void Form1Test::addAndRemoveWriteDataTxt()
{
    TestHome home;
    TestForm form(home);
    const QString dataTxt = watchListPath(home.programDir());

    // Sets the four inputs that make up an entry and then clicks Add. The condition and match
    // buttons stay as set, so a later call must name them again.
    const auto add = [&](const QString& name, QRadioButton* condition, QRadioButton* match,
                         const QString& program) {
        form->TextUrls->setText(name);
        condition->click();
        match->click();
        form->Text1->setText(program);
        form->Command3->click();
    };
    add(QStringLiteral("notepad.exe"), form->OptionNotFound, form->OptionExactMatch,
        QStringLiteral("/opt/Np -x"));
    // A program of three blanks counts as none: the entry ends after "Contains " and has no third
    // part, as the file below shows.
    add(QStringLiteral("Backup"), form->OptionFound, form->OptionContains, QStringLiteral("   "));
    // After an Add only the name is emptied, in the box and in its key. Program, condition and
    // match stay for the next entry.
    QCOMPARE(form->TextUrls->text(), QString());
    QCOMPARE(home.storedKeys().at(QStringLiteral("TextUrls")), QString());
    QCOMPARE(form->Text1->text(), QStringLiteral("   "));
    QVERIFY(form->OptionFound->isChecked() && form->OptionContains->isChecked());

    const QStringList shown = {QStringLiteral("Backup - Found  - Contains "),
                               QStringLiteral("notepad.exe - Not Found  - Exact Match  - /opt/Np -x")};
    QStringList inList;
    for (int i = 0; i < form->List1->count(); ++i)
        inList << form->List1->text(i);
    QCOMPARE(inList, shown);
    // One CR LF line per entry in sorted order, then two empty lines. The blank after "Contains"
    // is part of the entry.
    QCOMPARE(readBytes(dataTxt),
             QByteArray("Backup - Found  - Contains \r\n"
                        "notepad.exe - Not Found  - Exact Match  - /opt/Np -x\r\n\r\n\r\n"));

    {
        // Refusals change neither the list nor the file.
        MessageBoxAnswerer boxes;
        // Blanks alone are no name, so this Add is refused just as an empty box would be.
        form->TextUrls->setText(QStringLiteral("   "));
        form->Command3->click();
        // The selection is cleared so that Remove has nothing to act on and must answer with a
        // message.
        form->List1->clearSelection();
        form->Command5->click();
        QCOMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen[0].text, QStringLiteral("Could you please enter  a process name and try again"));
        QCOMPARE(boxes.seen[1].text,
                 QStringLiteral("Please select the item you would like to remove and click the "
                                "remove process button again"));
        QCOMPARE(boxes.seen[1].title, QStringLiteral("Sentrel 2.1"));
        QCOMPARE(form->List1->count(), 2);
    }

    // Row 1 is notepad.exe, added first but sorted second; rows follow the sorted order and not
    // the order of the adds.
    form->List1->setCurrentRow(1);
    form->Command5->click();
    QCOMPARE(form->List1->count(), 1);
    QCOMPARE(readBytes(dataTxt), QByteArray("Backup - Found  - Contains \r\n\r\n\r\n"));
    form->List1->setCurrentRow(0);
    form->Command5->click();
    // An emptied list still writes the two closing line ends, so the file is four bytes long and
    // not empty or deleted.
    QCOMPARE(readBytes(dataTxt), QByteArray("\r\n\r\n"));
}

void Form1Test::typingDuringTheListWriteIsKept()
{
    // The write's pause runs the event loop: the user may already type the next
    // name, and the emptying of the box after an add must not take it away.
    TestHome home;
    // The wait function needs the box, but it is handed over before the window exists. It captures
    // this pointer by reference and reads it when the write pauses, so the variable must outlive
    // the form.
    QLineEdit* nameBox = nullptr;
    int pauses = 0;
    TestForm form(home, {}, [&](Form1::Setup& setup) {
        setup.listWait = [&nameBox, &pauses] {
            ++pauses;
            // The timer is due at once but fires only when events are processed, which happens
            // inside the wait below. The typing therefore falls into the middle of the write.
            QTimer::singleShot(0, nameBox, [nameBox] { typeInto(nameBox, QStringLiteral("nginx")); });
            // eventLoopWait returns a function, and the second pair of parentheses runs it here
            // for 200 ms.
            WatchListWriter::eventLoopWait(std::chrono::milliseconds(200))();
        };
    });
    nameBox = form->TextUrls;
    form->TextUrls->setText(QStringLiteral("postgres"));
    form->Command3->click();

    // One Add makes one pause. A second would type the name again and give "nginxnginx".
    QCOMPARE(pauses, 1);
    QCOMPARE(form->TextUrls->text(), QStringLiteral("nginx"));
    QCOMPARE(home.storedKeys().at(QStringLiteral("TextUrls")), QStringLiteral("nginx"));
    QCOMPARE(form->List1->count(), 1);
    // The entry carries the name as it was when Add was clicked, although the box holds other text
    // by the time the write ends.
    QCOMPARE(readBytes(watchListPath(home.programDir())),
             QByteArray("postgres - Not Found  - Exact Match \r\n\r\n\r\n"));
}

void Form1Test::listWriteFailureIsShown()
{
    TestHome home;
    TestForm form(home);
    // The list lives where a synced folder is not mounted: nothing can be
    // created there. (Something other than a file in its place would be a
    // list we may not write, not a failed write.)
    QVERIFY(QFile::link(QDir(home.programDir()).filePath(QStringLiteral("unmounted/Data.txt")),
                        watchListPath(home.programDir())));
    MessageBoxAnswerer boxes;
    form->TextUrls->setText(QStringLiteral("x"));
    form->Command3->click();
    QCOMPARE(boxes.seen.size(), 1);
    // The message has a fixed form of three lines: a text, the path of the list, and a number.
    const QStringList lines = boxes.seen[0].text.split(u'\n');
    QCOMPARE(lines.size(), 3);
    // The wording of the first line is left open; it only has to be there.
    QVERIFY(!lines[0].isEmpty());
    QCOMPARE(lines[1], watchListPath(home.programDir()));
    QCOMPARE(lines[2], QStringLiteral("13"));
    QCOMPARE(boxes.seen[0].title, QStringLiteral("Sentrel 2.1"));
    // The new entry stays in the window although it did not reach the disk, so the user does not
    // have to type it again.
    QCOMPARE(form->List1->count(), 1);
}

// Another user who may open the list's folder (a portable copy, the build
// tree) holds every lock it can: on the folder and on the list itself. An Add
// still lands in the file right after its pause, and the window answers all
// through it.
void Form1Test::anotherUsersLockNeitherStopsNorFreezesAnAdd()
{
    if (::geteuid() != 0)
        QSKIP("only root can act as another user");
    TestHome home;
    const QString dataTxt = watchListPath(home.programDir());
    // A pause of one second that keeps the event loop running. It is long enough for a frozen
    // window to show up in the measurement below.
    TestForm form(home, "a - Found  - Exact Match \r\n\r\n\r\n", [](Form1::Setup& setup) {
        setup.listWait = WatchListWriter::eventLoopWait(std::chrono::seconds(1));
    });
    // The other user must be able to pass through the home and open the folder, or its lock could
    // not be taken and the test would prove nothing.
    for (const QString& path : {home.root(), home.programDir()})
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
    // Read permission is enough for the other user, since flock works on a descriptor opened for
    // reading.
    QVERIFY(::chmod(QFile::encodeName(dataTxt).constData(), 0644) == 0);

    std::vector<std::unique_ptr<QProcess>> holders;
    for (const QString& target : {home.programDir(), dataTxt}) {
        auto holder = std::make_unique<QProcess>();
        // runuser changes to the other user, and flock keeps its exclusive lock for as long as the
        // sleep it starts is running. Ten minutes is far longer than the test needs.
        holder->start(QStringLiteral("runuser"), {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                                                  QStringLiteral("flock"), QStringLiteral("-x"), target,
                                                  QStringLiteral("sleep"), QStringLiteral("600")});
        QVERIFY(holder->waitForStarted());
        // Held once we can no longer have it ourselves.
        const auto heldByIt = [&target] {
            // A flock lock belongs to the open file and not to the path or the process. A fresh
            // open therefore competes with the holder, and LOCK_NB makes a taken lock fail at
            // once.
            const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_CLOEXEC);
            const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            if (fd >= 0)
                ::close(fd);
            // If the lock was free after all, closing the descriptor has released it again, so the
            // probe does not stand in the holder's way.
            return held;
        };
        // waitForStarted covers the start of runuser alone. The lock comes later, so the probe is
        // repeated for up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(heldByIt(), 10000);
        holders.push_back(std::move(holder));
    }
    // Declared after the vector, so it runs before the processes are destroyed, including when a
    // check below returns early.
    const auto cleanUp = qScopeGuard([&] {
        for (auto& holder : holders) {
            holder->kill();
            holder->waitForFinished();
        }
    });

    // The window's own clock: its longest silence while the Add runs.
    QTimer ticker;
    QElapsedTimer sinceTick;
    qint64 longestSilence = 0;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // restart() returns the time since the last tick and begins anew. With ticks due every 20
        // ms, an event loop blocked for 700 ms leaves about 700 here at the next tick.
        longestSilence = qMax(longestSilence, sinceTick.restart());
    });
    MessageBoxAnswerer boxes;
    form->TextUrls->setText(QStringLiteral("b"));
    QElapsedTimer took;
    took.start();
    // Must come before the ticker starts: restart() on a timer that was never started is
    // undefined.
    sinceTick.start();
    ticker.start();
    form->Command3->click();
    ticker.stop();

    QCOMPARE(boxes.seen.size(), 0);
    // Both entries are there, so the Add merged with the old list instead of giving up at the
    // lock.
    QCOMPARE(readBytes(dataTxt), QByteArray("a - Found  - Exact Match \r\nb - Not Found  - Exact Match \r\n\r\n\r\n"));
    // One second of pause leaves another second for the write itself. Waiting for the locks to be
    // released would take ten minutes.
    QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
    QVERIFY2(longestSilence < 500, qPrintable(QString::number(longestSilence)));
}

// An edit in place that keeps the file's size, with its time put back (or
// within one clock tick), is still the user's: the next Add goes on top of it.
void Form1Test::anEditKeepingSizeAndTimeIsKept()
{
    TestHome home;
    const QString dataTxt = watchListPath(home.programDir());
    TestForm form(home, "a - Found  - Exact Match \r\n\r\n\r\n");
    const QByteArray path = QFile::encodeName(dataTxt);
    struct stat before
    {
    };
    QVERIFY(::stat(path.constData(), &before) == 0);
    {
        QFile file(dataTxt);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Overwrites the first byte, turning "a - Found" into "c - Found". The length stays the
        // same, so a size comparison sees no difference.
        QCOMPARE(file.write("c"), qint64(1));
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Puts back the access and modification times to the nanosecond. Size and modification time
    // now match the old state, while the content does not.
    QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);
    // Runs the event loop for 100 ms, so a change notice, if there is one, can arrive before the
    // Add.
    QTest::qWait(100);

    form->TextUrls->setText(QStringLiteral("b"));
    form->Command3->click();
    // Had the window trusted its own copy, the file would hold "a" again. The edited "c" is kept
    // and the new "b" is sorted before it.
    QCOMPARE(readBytes(dataTxt),
             QByteArray("b - Not Found  - Exact Match \r\nc - Found  - Exact Match \r\n\r\n\r\n"));
}

void Form1Test::watchListLoadsSorted()
{
    TestHome home;
    QFile file(watchListPath(home.programDir()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Five lines that make four entries: the line of blanks is dropped. The last line has neither
    // a line end nor the usual parts and is kept as it is.
    file.write("zeta - Found  - Exact Match \r\n   \r\nAlpha - Not Found  - Contains \r\n"
               "beta - Found  - Contains \r\nkept without CR LF");
    file.close();
    TestForm form(home);
    QCOMPARE(form->List1->count(), 4);
    QCOMPARE(form->List1->text(0), QStringLiteral("Alpha - Not Found  - Contains "));
    QCOMPARE(form->List1->text(2), QStringLiteral("kept without CR LF"));
    QCOMPARE(form->List1->text(3), QStringLiteral("zeta - Found  - Exact Match "));
}

// Selecting a row in the process column copies its name into the name box and stores it, by mouse
// or keyboard. The other inputs of the entry stay as they were.
void Form1Test::pickingAProcessFillsTheNameBox()
{
    TestHome home;
    TestForm form(home);
    form->Text1->setText(QStringLiteral("/opt/keep"));
    form->OptionContains->click();
    // The column is empty until a snapshot is taken. The count check that follows also ensures
    // that the row found has a neighbour.
    form->Command11->click();
    QVERIFY(form->List2->count() > 1);

    // This test program is a running process like any other.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower();
    const QList<QListWidgetItem*> found = form->List2->findItems(self, Qt::MatchExactly);
    QVERIFY(!found.isEmpty());
    // A long process list puts the row outside the viewport, where its rectangle could not be
    // clicked.
    form->List2->scrollToItem(found.first());
    QTest::mouseClick(form->List2->viewport(), Qt::LeftButton, {},
                      form->List2->visualItemRect(found.first()).center());
    QCOMPARE(form->TextUrls->text(), self);
    QCOMPARE(home.storedKeys().at(QStringLiteral("TextUrls")), self);
    QCOMPARE(form->Text1->text(), QStringLiteral("/opt/keep"));
    // The match mode set earlier and the default condition survive the pick, so a user can choose
    // them before or after it.
    QVERIFY(form->OptionContains->isChecked() && form->OptionNotFound->isChecked());

    // The arrow keys pick as well as the mouse.
    const int row = form->List2->row(found.first());
    // Takes the row below, or the row above when the found one is the last. With at least two rows
    // one of them exists.
    const int next = row + 1 < form->List2->count() ? row + 1 : row - 1;
    QTest::keyClick(form->List2, next > row ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(form->TextUrls->text(), form->List2->item(next)->text());

    // Refreshing again does not wipe the name box.
    form->TextUrls->setText(QStringLiteral("typed"));
    // The new snapshot refills the column. That must not count as a pick, or a name being typed
    // would be replaced.
    form->Command11->click();
    QCOMPARE(form->TextUrls->text(), QStringLiteral("typed"));
}

// The button's caption is its state: "Show Processess" widens the window and "Hide Processes"
// narrows it. The current width plays no part in the choice, as the dragged case shows.
void Form1Test::showHideProcessesFollowsTheCaption()
{
    TestHome home;
    TestForm form(home);
    const int height = form->height();
    form->Command10->click();
    QCOMPARE(form->Command10->text(), QStringLiteral("Hide Processes"));
    // 12360 twips are 824 pixels, enough for the column, whose list ends at 12135 twips, pixel
    // 809.
    QCOMPARE(form->width(), px(12475 - 115));
    QVERIFY(form->Command11->geometry().right() < form->width());
    form->Command10->click();
    QCOMPARE(form->Command10->text(), QStringLiteral("Show Processess"));
    // The narrow width after hiding, from 9300 twips, is a little less than the one the window
    // starts with, from 9400.
    QCOMPARE(form->width(), px(9300 - 115));
    QCOMPARE(form->height(), height);

    // A width the user dragged to does not change what the caption says.
    form->resize(900, height + 40);
    // At 900 pixels the window is already wider than the shown state. The caption still says show,
    // so the click sets 824 and leaves the dragged height alone.
    form->Command10->click();
    QCOMPARE(form->width(), px(12475 - 115));
    QCOMPARE(form->height(), height + 40);
    // The list keeps its place and size at whatever window size; only the visible part of the
    // window changes.
    QCOMPARE(form->List2->geometry(), QRect(px(9360), px(720), px(2775), px(4545)));
}

// A close request does not hide or destroy the window. It flips the bold type of the Exit button,
// so an odd number of requests leaves it bold and an even number plain.
void Form1Test::closeIsRefusedAndTogglesBold()
{
    TestHome home;
    TestForm form(home);
    QVERIFY(!form->Command8->font().bold());
    QVERIFY(!form->close());
    QVERIFY(form->isVisible());
    QVERIFY(form->Command8->font().bold());
    QVERIFY(!form->close());
    QVERIFY(!form->Command8->font().bold());

    form->hide();
    // A hidden window treats the request in the same way: it stays hidden, and the third flip
    // makes the button bold again.
    QVERIFY(!form->close());
    QVERIFY(form->isHidden());
    QVERIFY(form->Command8->font().bold());
}

void Form1Test::exitAsksFirst()
{
    TestHome home;
    TestForm form(home);
    const std::map<QString, QString> keys = home.storedKeys();
    // The spy is connected before the clicks and counts the signal, so the test can confirm an
    // exit without leaving the test program.
    QSignalSpy exits(form.get(), &Form1::exitConfirmed);
    {
        // The answer is queued before the click, because the question is asked and answered within
        // it.
        MessageBoxAnswerer boxes({QMessageBox::No});
        form->Command8->click();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QString());
        QCOMPARE(boxes.seen[0].text, QStringLiteral("Are you sure you want to Exit"));
        QCOMPARE(boxes.seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
    }
    QCOMPARE(exits.count(), 0);
    QVERIFY(form->isVisible());
    // Neither the question nor the No writes anything: the keys are unchanged and no list file has
    // appeared.
    QCOMPARE(home.storedKeys(), keys);
    QVERIFY(!QFile::exists(watchListPath(home.programDir())));

    MessageBoxAnswerer boxes({QMessageBox::Yes});
    form->Command8->click();
    QCOMPARE(exits.count(), 1);
}

// Three of the clicks hand a page to the opener and three raise a message. The two kinds are
// collected apart, and the message count shows that opening a page says nothing when it works.
void Form1Test::pagesAndMessages()
{
    TestHome home;
    placePages(home);
    TestForm form(home);
    FakeOpener opener;
    MessageBoxAnswerer boxes;

    form->Command9->click();
    // Partial Match is set first so that the return to Exact Match after Show Examples can be
    // seen.
    form->OptionContains->click();
    form->OptionExamples->click();
    QVERIFY(form->OptionExactMatch->isChecked());
    // Show Examples acts as a button: it gives the selection back and does not stay chosen as a
    // match mode.
    QVERIFY(!form->OptionExamples->isChecked());
    form->Command12->click();
    form->Command14->click();
    form->Command2->click();

    // The shipped pages open from the program directory, wherever it was put.
    QStringList expected{pageUrl(home, WARDKEEP_HELP_PAGE), pageUrl(home, WARDKEEP_EXAMPLES_PAGE),
                         pageUrl(home, WARDKEEP_CUSTOM_PAGE)};
    // opened() sorts its lines, so the expected addresses need the same order.
    expected.sort();
    QTRY_COMPARE(opener.opened(), expected);
    QCOMPARE(boxes.seen.size(), 3);
    // The messages come in the order of the clicks on Command12, Command14 and Command2.
    QCOMPARE(boxes.seen[0].text,
             QStringLiteral("Custom Programming is available for an additional fee, Please "
                            "send an email to " WARDKEEP_SUPPORT_MAIL " for more information"));
    QCOMPARE(boxes.seen[1].text, QStringLiteral("Email Suggestions to " WARDKEEP_SUGGEST_MAIL));
    QCOMPARE(boxes.seen[2].text.split(u'\n'),
             (QStringList{"Wardkeep 2.1", "", WARDKEEP_ABOUT_LINE1, WARDKEEP_ABOUT_LINE2,
                          WARDKEEP_ABOUT_LINE3, WARDKEEP_ABOUT_LINE4}));
    for (const auto& box : boxes.seen)
        QCOMPARE(box.title, QStringLiteral("Sentrel 2.1"));
}

void Form1Test::unopenablePageIsReported()
{
    TestHome home;
    placePages(home);
    TestForm form(home);
    // No browser can be started: an empty PATH leaves xdg-open nowhere to be found.
    const QByteArray path = qgetenv("PATH");
    // PATH is put back before the first check, since a failed check returns from the test and
    // would leave later tests without their programs.
    qputenv("PATH", "/nonexistent");
    MessageBoxAnswerer boxes;
    form->OptionContains->click();
    form->OptionExamples->click();
    qputenv("PATH", path);
    QCOMPARE(boxes.seen.size(), 1);
    const QString examples = QDir(home.programDir()).filePath(QStringLiteral(WARDKEEP_EXAMPLES_PAGE));
    QVERIFY2(boxes.seen[0].text.contains(examples), qPrintable(boxes.seen[0].text));
    // The match mode returns to Exact Match even when the page could not be shown.
    QVERIFY(form->OptionExactMatch->isChecked());
}

void Form1Test::browserlessDesktopIsReported()
{
    // xdg-open is there but finds nothing to show the page with, and says so only
    // on standard error and in its exit status.
    TestHome home;
    placePages(home);
    TestForm form(home);
    // The script starts and records the address, but exits with 3, so a successful start is not
    // enough to count as a page shown.
    FakeOpener opener(3);
    MessageBoxAnswerer boxes;
    form->Command9->click();
    QTRY_COMPARE(opener.opened().size(), 1);
    // The message depends on the exit status, which arrives through the event loop after the
    // script has written its line; hence a second wait.
    QTRY_COMPARE(boxes.seen.size(), 1);
    const QString help = QDir(home.programDir()).filePath(QStringLiteral(WARDKEEP_HELP_PAGE));
    QVERIFY2(boxes.seen[0].text.contains(help), qPrintable(boxes.seen[0].text));
    QVERIFY2(boxes.seen[0].text.contains(QLatin1String("no web browser")), qPrintable(boxes.seen[0].text));
}

void Form1Test::missingPageIsReported()
{
    // A browser handed a page that is not there complains only on a terminal.
    const struct
    {
        const char* name;
        // Prepares the page's path before the window is built. The first case leaves it empty on
        // purpose.
        std::function<void(const QString& path)> make;
        const char* reason;
    } cases[] = {
        {"missing", [](const QString&) {}, "No such file or directory"},
        {"folder", [](const QString& path) { QVERIFY(QDir().mkdir(path)); }, "not a regular file"},
        // A FIFO would block whoever opened it for reading.
        {"fifo",
         [](const QString& path) { QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0); },
         "not a regular file"},
    };
    for (const auto& c : cases) {
        // A fresh home per case, so a folder or pipe made for one is not in the way of the next.
        TestHome home;
        const QString help = QDir(home.programDir()).filePath(QStringLiteral(WARDKEEP_HELP_PAGE));
        c.make(help);
        TestForm form(home);
        // A working opener is first on PATH, so a message can come only from a look at the page
        // itself and not from a failed start.
        FakeOpener opener;
        MessageBoxAnswerer boxes;
        form->Command9->click();
        // Compared at once and not awaited: the answer is given during the click, before another
        // process would have had to finish.
        QCOMPARE(boxes.seen.size(), 1);
        QVERIFY2(boxes.seen[0].text.contains(help), qPrintable(boxes.seen[0].text));
        QVERIFY2(boxes.seen[0].text.contains(QLatin1String(c.reason)), qPrintable(boxes.seen[0].text));
    }
}

void Form1Test::unwritableSettingsAreReportedOnce()
{
    TestHome home;
    // A file where the configuration folder should be stops root too.
    QVERIFY(QDir(home.configDir()).removeRecursively());
    // The configuration folder was removed just before, which frees its name for this regular
    // file. No settings file can be created below it.
    QFile blocker(home.configDir());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // Created before the window, because the start itself writes CheckEmail and may already meet
    // the failure.
    MessageBoxAnswerer boxes;
    TestForm form(home);
    typeInto(form->TextWhen, QStringLiteral("0"));
    form->Check2->click();
    // The start, the typed digit and the tick each had something to store, yet they share one
    // message.
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY2(boxes.seen[0].text.contains(QStringLiteral("Sentrel 2.1.ini")), qPrintable(boxes.seen[0].text));
    QVERIFY(form->isVisible());
    // The change stays in the window: the default 5 followed by the typed 0.
    QCOMPARE(form->TextWhen->text(), QStringLiteral("50"));
}

// Rows pair raw file content with what one control shows. Each holds CheckEmail in a form the
// start accepts, because that is the key a start writes, and the file is expected to come back
// unchanged.
void Form1Test::startUpLeavesStoredValuesAsWritten_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("shown"); // a box's text, or "checked" / "unchecked"
    // The whole path has 40012 characters, and a QLineEdit takes 32767 by default. The shown text
    // is cut there, while the stored one must keep its full length.
    const QByteArray longPath = "/sounds/" + QByteArray(40000, 'a') + ".wav";
    QTest::newRow("Text2 longer than the box takes") << "[Opt]\nCheckEmail=0\nText2=" + longPath + "\n"
                                                     << "Text2" << QString::fromLatin1(longPath.left(32767));
    QTest::newRow("hand-written comma and semicolon")
        << QByteArray("[Opt]\nCheckEmail=0\nText2=/home/u/a,b;c.wav\nTextEmailTo = a@x.org; b@x.org\n")
        << "Text2"
        << "/home/u/a,b;c.wav";
    // The quotes keep the blank as part of the value, so the file really holds " 1" and the box
    // must still be read as ticked.
    QTest::newRow("c2 with a blank") << QByteArray("[Opt]\nCheckEmail=0\nc2=\" 1\"\n") << "Check2"
                                     << "checked";
    QTest::newRow("CheckEmail with blanks") << QByteArray("[Opt]\r\nCheckEmail=\" 1 \"\r\n") << "CheckEmail"
                                            << "checked";
    QTest::newRow("OptCheck True with a blank")
        << QByteArray("[Opt]\nCheckEmail=0\nCheckOnOff=0\nOptCheck=\"True \"\n") << "Opt1"
        << "checked";
    // Section and key names are matched without regard to case, and so is the value true.
    QTest::newRow("OptCheck in lower case")
        << QByteArray("[opt]\ncheckemail=0\nCheckOnOff=0\noptcheck=true\n") << "Opt1"
        << "checked";
}

void Form1Test::startUpLeavesStoredValuesAsWritten()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, control);
    QFETCH(QString, shown);
    TestHome home;
    {
        QFile file(home.settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written as raw bytes, because a settings writer would tidy the quotes, blanks and line
        // ends that these rows are about.
        QCOMPARE(file.write(stored), stored.size());
    }
    TestForm form(home);

    // findChild gives null when the named control is not a line edit, and the other branch then
    // reads it as a button.
    if (auto* box = form->findChild<QLineEdit*>(control))
        QCOMPARE(box->text(), shown);
    else
        QCOMPARE(form->findChild<QAbstractButton*>(control)->isChecked() ? QStringLiteral("checked")
                                                                         : QStringLiteral("unchecked"),
                 shown);
    // Shown as far as the control can, stored as the user wrote it.
    QCOMPARE(readBytes(home.settingsFile()), stored);
}

void Form1Test::unreadableSettingsFileStartsWithDefaults_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe") << true << "it is a named pipe, not a regular file";
    QTest::newRow("link to /dev/zero") << false << "it is a device, not a regular file";
}

// The settings path leads to something that must not be read like a file: a pipe would block and
// /dev/zero has no end. The window has to start with its defaults, say so once and leave the thing
// in place.
void Form1Test::unreadableSettingsFileStartsWithDefaults()
{
    QFETCH(bool, pipe);
    QFETCH(QString, reason);
    TestHome home;
    const QByteArray name = QFile::encodeName(home.settingsFile());
    if (pipe)
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), home.settingsFile()));
    const auto standsAsMade = [&] {
        struct stat info
        {
        };
        // lstat does not follow the link. For the pipe row this demands a FIFO that is no link,
        // for the other row a link that is no FIFO, so a replacement by a regular file fails in
        // both.
        return ::lstat(name.constData(), &info) == 0 && S_ISFIFO(info.st_mode) == pipe &&
               S_ISLNK(info.st_mode) == !pipe;
    };
    // Only for a regression: an open that blocks is let go, to fail below.
    PipeWatchdog watchdog(name, std::chrono::seconds(30));

    MessageBoxAnswerer boxes;
    TestForm form(home);
    // Had the start opened the pipe and waited, the watchdog would have released it, and the
    // failure would show here.
    QVERIFY(!watchdog.fired());
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY2(boxes.seen[0].text.contains(home.settingsFile()), qPrintable(boxes.seen[0].text));
    QVERIFY2(boxes.seen[0].text.contains(reason), qPrintable(boxes.seen[0].text));
    QVERIFY2(boxes.seen[0].text.contains(QStringLiteral("default settings")), qPrintable(boxes.seen[0].text));
    QCOMPARE(form->TextWhen->text(), QStringLiteral("5"));
    QVERIFY(form->Opt2->isChecked());

    // The user's changes go on without a message per keystroke, and the file
    // stays what it was.
    typeInto(form->TextWhen, QStringLiteral("0"));
    form->Check2->click();
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(standsAsMade());
    // A FIFO is listed only with QDir::System. One name in the folder also means that no temporary
    // or substitute file was left beside it.
    QCOMPARE(QDir(home.configDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{QStringLiteral("Sentrel 2.1.ini")});
}

void Form1Test::unwritableProgramDirectoryKeepsTheListInTheDataDirectory()
{
    TestHome home;
    // The data directory's list must start out absent, so that the one read at the end was written
    // by this Add.
    QFile(watchListPath(home.dataDir() + QStringLiteral("/wardkeep"))).remove();
    if (::geteuid() == 0) {
        // Root writes anywhere: the program runs as nobody, whose home is ours.
        for (const QString& dir : {home.root(), home.configDir(), home.dataDir()})
            QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
        // Others may enter and read the folder but not create files in it, which is what sends the
        // list to the data directory.
        QFile::setPermissions(home.programDir(), QFileDevice::Permissions(0x7555));
        QProcess child;
        runAddEntryAsNobody(home, child);
        // Exit code 0 says that the entry was accepted, and the files below show where it went.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAllStandardError().constData());
    } else {
        // An ordinary user is stopped by removing the write permission from the own folder, so no
        // second process is needed.
        QFile::setPermissions(home.programDir(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        char arg0[] = "ui_tests";
        char arg1[] = "--add-entry";
        QByteArray dir = QFile::encodeName(home.programDir());
        // Shaped like the arguments of main: the directory is the third element, the count
        // excludes the closing null, and the strings are writable copies because the parameter
        // type is char**.
        char* argv[] = {arg0, arg1, dir.data(), nullptr};
        QCOMPARE(addEntryChild(3, argv), 0);
        // The write permission comes back so that the folder can be cleaned up, and so that the
        // window below finds it writable.
        QFile::setPermissions(home.programDir(), QFileDevice::Permissions(0x7700));
    }
    QVERIFY(!QFile::exists(watchListPath(home.programDir())));
    QCOMPARE(readBytes(watchListPath(home.dataDir() + QStringLiteral("/wardkeep"))),
             QByteArray("other.bin - Not Found  - Exact Match \r\n\r\n\r\n"));

    // Where the programs' folder can be written, the list stays beside them.
    TestForm form(home);
    // Here the folder can be written: root passes its permission bits, and an ordinary user got
    // the write bit back above.
    QCOMPARE(form->watchListDirectory(), home.programDir());
}

void Form1Test::trayToolTip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("lastChecked");
    QTest::addColumn<QString>("tip");
    // The tip is the name, a blank, the last check and then " - " with the program's name. With no
    // check yet, the two blanks around the empty middle part stand side by side.
    QTest::newRow("before any check") << "notepad"
                                      << ""
                                      << "notepad  - Wardkeep 2.1 ";
    // An empty name leaves its separating blank at the front.
    QTest::newRow("after a check") << ""
                                   << "Last Checked at \n17/12/2026 21:00:00"
                                   << " Last Checked at \n17/12/2026 21:00:00 - Wardkeep 2.1 ";
    const QString longName(60, u'n');
    // 60 letters, two blanks, a hyphen and a blank make 64 characters, so the cut falls just
    // before the program's name.
    QTest::newRow("cut to 64") << longName << "" << (longName + QStringLiteral("  - "));
}

void Form1Test::trayToolTip()
{
    QFETCH(QString, name);
    QFETCH(QString, lastChecked);
    QFETCH(QString, tip);
    QCOMPARE(wardkeep::trayToolTip(name, lastChecked), tip);
}

// Calls IconTray twice with other inputs in between. The tip is built from TextUrls and Label4 at
// the time of the call.
void Form1Test::iconTrayUpdatesTheToolTip()
{
    TestHome home;
    TestForm form(home);
    form->TextUrls->setText(QStringLiteral("backupd"));
    form->IconTray();
    QSystemTrayIcon* icon = form->trayIcon();
    QVERIFY(icon);
    QCOMPARE(icon->toolTip(), QStringLiteral("backupd  - Wardkeep 2.1 "));
    QVERIFY(!icon->icon().isNull());

    form->Label4->setText(QStringLiteral("Last Checked at \n17/12/2026 21:05:00"));
    form->IconTray();
    // The second call changes the existing icon. A new one per call would leave several in the
    // notification area.
    QCOMPARE(form->trayIcon(), icon);
    QCOMPARE(icon->toolTip(),
             QStringLiteral("backupd Last Checked at \n17/12/2026 21:05:00 - Wardkeep 2.1 "));
    QCOMPARE(form->findChildren<QSystemTrayIcon*>().size(), 1);
}

// Hiding the window would leave the user no way back where no notification area exists, so it is
// minimised and stays visible, and no icon is made.
void Form1Test::minimizeWithoutATrayGoesToTheTaskbar()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("this display has a notification area");
    TestHome home;
    TestForm form(home);
    form->Command1->click();
    QVERIFY(form->isMinimized());
    QVERIFY(form->isVisible());
    QVERIFY(!form->trayIcon());
}

#include "Form1Test.moc"

namespace {

// Returns the rows in the order shown, so comparing it also checks the sorting.
QStringList listItems(const WatchListBox* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->text(i);
    return items;
}

// Everything in a directory, hidden names included.
QStringList directoryEntries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// What the program does to a list it must not touch is shown by what it tried:
// one Add and one Remove.
void tryAddAndRemove(Form1* form)
{
    form->TextUrls->setText(QStringLiteral("new.bin"));
    form->Command3->click();
    // An empty list has no row to select. Remove is clicked all the same, because a protected list
    // has to answer even then.
    if (form->List1->count() > 0)
        form->List1->setCurrentRow(0);
    form->Command5->click();
}

} // namespace

// The list exists but may not be read, while its folder may be written. A program that took it for
// an empty list could replace it; the Add must be refused with the start-up's message instead.
void Form1Test::unreadableListIsNeverOverwritten()
{
    TestHome home;
    const QString dataTxt = watchListPath(home.programDir());
    const QByteArray list = "mine.bin - Not Found  - Exact Match \r\n\r\n\r\n";
    QFile file(dataTxt);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(list);
    file.close();
    // An empty permission set is mode 0, which shuts out the owner as well, unless the owner is
    // root.
    QVERIFY(QFile::setPermissions(dataTxt, QFileDevice::Permissions()));

    QStringList messages;
    if (::geteuid() == 0) {
        // Root reads anything: the program runs as nobody, in a program
        // directory it may write, so nothing but our care keeps the list.
        for (const QString& dir : {home.root(), home.configDir(), home.dataDir(), home.programDir()})
            QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
        QProcess child;
        runAddEntryAsNobody(home, child);
        // Here 1 is the expected code: the list still counts no entry after the Add.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 1,
                 child.readAllStandardError().constData());
        for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n'))
            if (line.startsWith(QStringLiteral("message: ")))
                messages << line.mid(9);
    } else {
        MessageBoxAnswerer boxes;
        Form1::Setup setup;
        setup.programDirectory = home.programDir();
        // No pause is needed, and with an empty wait function the Add is finished when click()
        // returns.
        setup.listWait = {};
        Form1 form(std::move(setup));
        form.startUp();
        form.tellStartUpProblems();
        form.TextUrls->setText(QStringLiteral("other.bin"));
        form.Command3->click();
        QCOMPARE(form.List1->count(), 0);
        for (const MessageBoxAnswerer::Seen& seen : boxes.seen)
            messages << seen.text;
    }
    // Once at start-up, once more for the Add; the Add changed nothing.
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages[1], messages[0]);
    QVERIFY2(messages[0].contains(dataTxt), qPrintable(messages[0]));
    QVERIFY2(messages[0].contains(QStringLiteral("Permission denied")), qPrintable(messages[0]));
    QVERIFY2(messages[0].contains(QStringLiteral("changes cannot be saved")), qPrintable(messages[0]));
    // Permission is given back only now, after the program has finished, so that the test itself
    // can read the bytes.
    QFile::setPermissions(dataTxt, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(readBytes(dataTxt), list);
    // The list is still the sole entry in the folder, so no partial or renamed copy was made along
    // the way.
    QCOMPARE(directoryEntries(home.programDir()), QStringList{QStringLiteral("Data.txt")});
}

// Rows name what stands at the list's path, the reason the message must give, and how many entries
// are taken over. The last row has two entries more than the limit of 32766, hence the 32768 in
// its text.
void Form1Test::listNotLoadedWholeIsProtected_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("loaded");
    QTest::newRow("FIFO") << "fifo"
                          << "not a regular file" << 0;
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "not a regular file" << 0;
    QTest::newRow("too many entries")
        << "many"
        << "holds 32768 entries; only the first 32766 were loaded" << WatchList::MaxEntries;
}

// A list that cannot be taken in whole must not be saved, because the save would drop the part
// that was left out. The test counts one message at start-up and the same one for each attempt to
// change the list.
void Form1Test::listNotLoadedWholeIsProtected()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QFETCH(int, loaded);
    TestHome home;
    const QString dataTxt = watchListPath(home.programDir());
    QByteArray many;
    if (kind == QStringLiteral("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(dataTxt).constData(), 0600), 0);
    } else if (kind == QStringLiteral("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), dataTxt));
    } else {
        // The numbers make the entries distinct, so their count is not blurred by equal lines.
        for (int i = 0; i < WatchList::MaxEntries + 2; ++i)
            many += "p" + QByteArray::number(i) + ".bin - Found  - Exact Match \r\n";
        QFile file(dataTxt);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(many);
    }

    MessageBoxAnswerer boxes;
    // A FIFO used to hold the start-up for good: reaching the next line is the test.
    TestForm form(home);
    QCOMPARE(boxes.seen.size(), 1);
    const QString message = boxes.seen[0].text;
    QVERIFY2(message.contains(dataTxt), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
    // The first letter is left off, so the phrase matches at the start of a sentence and within
    // one.
    QVERIFY2(message.contains(QStringLiteral("hanges cannot be saved")), qPrintable(message));
    QCOMPARE(form->List1->count(), loaded);

    const QStringList before = listItems(form->List1);
    tryAddAndRemove(form.get());
    // The start, the Add and the Remove. In the rows with an empty list the Remove has no
    // selection and still gives this message, so the protection is checked before the selection.
    QCOMPARE(boxes.seen.size(), 3);
    QCOMPARE(boxes.seen[1].text, message);
    QCOMPARE(boxes.seen[2].text, message);
    QCOMPARE(listItems(form->List1), before);
    // The rows shown and the list behind them are counted apart, since an Add refused too late
    // could have reached one of them.
    QCOMPARE(form->watchList().count(), loaded);

    const QFileInfo info(dataTxt);
    if (kind == QStringLiteral("fifo")) {
        struct stat st;
        QVERIFY(::lstat(QFile::encodeName(dataTxt).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    } else if (kind == QStringLiteral("zero")) {
        // The link itself is still there; saving by renaming a new file over it would have
        // replaced it.
        QCOMPARE(info.symLinkTarget(), QStringLiteral("/dev/zero"));
    } else {
        QCOMPARE(readBytes(dataTxt), many);
    }
    QCOMPARE(directoryEntries(home.programDir()), QStringList{QStringLiteral("Data.txt")});
}

// The before column is read from disk and after is what one Add of new.bin leaves. Old entries
// come out sorted, with CR LF ends and two empty lines, whatever form they had.
void Form1Test::everyLineSurvivesAnAdd_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("LF line ends") << QByteArray(
                                         "b.bin - Found  - Exact Match \na.bin - Not Found  - Contains \n")
                                  << QByteArray(
                                         "a.bin - Not Found  - Contains \r\nb.bin - Found  - Exact Match \r\n"
                                         "new.bin - Found  - Exact Match \r\n\r\n\r\n");
    QTest::newRow("last line without line end")
        << QByteArray("a.bin - Found  - Exact Match \r\nz.bin - Found  - Contains ")
        << QByteArray("a.bin - Found  - Exact Match \r\nnew.bin - Found  - Exact Match \r\n"
                      "z.bin - Found  - Contains \r\n\r\n\r\n");
    // As the Windows program wrote it: one byte for the é, which is UTF-8 from now on.
    QTest::newRow("Windows-1252")
        << QByteArray("caf\xe9.exe - Not Found  - Exact Match  - C:\\Caf\xe9\\caf\xe9.exe\r\n"
                      "zahl\x80.exe - Found  - Contains \r\n\r\n\r\n")
        << QByteArray(
               "caf\xc3\xa9.exe - Not Found  - Exact Match  - C:\\Caf\xc3\xa9\\caf\xc3\xa9.exe\r\n"
               "new.bin - Found  - Exact Match \r\nzahl\xe2\x82\xac.exe - Found  - Contains \r\n\r\n\r\n");
}

// Inputs are in three forms, output in one. In the Windows-1252 row the byte 0x80 is the euro sign
// and becomes the three bytes e2 82 ac, so no entry is lost or spoilt by the change of encoding.
void Form1Test::everyLineSurvivesAnAdd()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    TestHome home;
    MessageBoxAnswerer boxes;
    TestForm form(home, before);
    form->TextUrls->setText(QStringLiteral("new.bin"));
    form->OptionFound->click();
    form->OptionExactMatch->click();
    form->Command3->click();
    // An unusual form of the file is not a problem to report: the start and the Add stay silent.
    QCOMPARE(boxes.seen.size(), 0);
    QCOMPARE(readBytes(watchListPath(home.programDir())), after);
}

void Form1Test::lineBreaksNeverReachTheList_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("box");
    // Written as it stands, this name would become two lines in the file, and the second would
    // read as an entry of its own.
    QTest::newRow("CR LF in the name") << "x\r\ny - Found  - Contains "
                                       << ""
                                       << "process name";
    QTest::newRow("LF in the name") << "x\ny"
                                    << ""
                                    << "process name";
    QTest::newRow("CR LF in the program") << "x"
                                          << "/opt/a\r\nevil - Found  - Contains "
                                          << "path of the program to start";
}

// A line break in either box must be refused, because the file gives an entry one line. The
// message has to say which box is meant.
void Form1Test::lineBreaksNeverReachTheList()
{
    QFETCH(QString, name);
    QFETCH(QString, program);
    QFETCH(QString, box);
    TestHome home;
    const QByteArray list = "mine.bin - Not Found  - Exact Match \r\n\r\n\r\n";
    TestForm form(home, list);
    // Pasted, as a user brings such text in.
    QApplication::clipboard()->setText(name);
    form->TextUrls->setFocus();
    QTest::keyClick(form->TextUrls, Qt::Key_V, Qt::ControlModifier);
    QApplication::clipboard()->setText(program);
    form->Text1->setFocus();
    QTest::keyClick(form->Text1, Qt::Key_V, Qt::ControlModifier);
    if (form->TextUrls->text() != name || form->Text1->text() != program) {
        // The box dropped the line break on pasting; it must hold when set by code too.
        form->TextUrls->setText(name);
        form->Text1->setText(program);
    }
    MessageBoxAnswerer boxes;
    form->Command3->click();
    QCOMPARE(boxes.seen.size(), 1);
    // Matches the column that names the box at fault, so a general refusal would not pass.
    QVERIFY2(boxes.seen[0].text.contains(box), qPrintable(boxes.seen[0].text));
    QVERIFY2(boxes.seen[0].text.contains(QStringLiteral("line break")), qPrintable(boxes.seen[0].text));
    QCOMPARE(form->List1->count(), 1);
    // The old list is compared in full: the refusal must come before anything is written.
    QCOMPARE(readBytes(watchListPath(home.programDir())), list);
}

void Form1Test::aLineAddedByHandSurvivesTheNextAdds()
{
    TestHome home;
    MessageBoxAnswerer boxes;
    TestForm form(home, "b.bin - Found  - Exact Match \r\n\r\n\r\n");
    const QString dataTxt = watchListPath(home.programDir());
    // Like the window's user, this sets name, condition and match for each Add. The program box
    // stays empty, so the entries have two parts after the name's.
    const auto add = [&](const QString& name) {
        form->TextUrls->setText(name);
        form->OptionFound->click();
        form->OptionExactMatch->click();
        form->Command3->click();
    };
    add(QStringLiteral("a.bin"));
    // The user's editor, between two clicks: the same file, one line more.
    QFile file(dataTxt);
    // Appending puts the line after the two empty lines that close the file, and it ends in LF
    // alone. The next Add has to find it there all the same.
    QVERIFY(file.open(QIODevice::Append));
    QVERIFY(file.write("hand.bin - Not Found  - Contains \n") > 0);
    file.close();
    add(QStringLiteral("c.bin"));

    const QStringList expected = {
        QStringLiteral("a.bin - Found  - Exact Match "), QStringLiteral("b.bin - Found  - Exact Match "),
        QStringLiteral("c.bin - Found  - Exact Match "), QStringLiteral("hand.bin - Not Found  - Contains ")};
    QCOMPARE(boxes.seen.size(), 0);
    // The hand-written line is now sorted in with the others and has the usual line end. Both
    // earlier adds and the original entry are still present.
    QCOMPARE(readBytes(dataTxt), watchListFileBytes(expected));
    QCOMPARE(listItems(form->List1), expected);
}

// While the window is idle, its list shows what Data.txt holds, whoever wrote
// it; a file that can then no longer be read whole is protected as at
// start-up, with the same message, told once.
void Form1Test::theListFollowsDataTxt()
{
    TestHome home;
    MessageBoxAnswerer boxes;
    // The boxes are created before the window, and their count is expected to stay at zero until
    // the list is replaced by a pipe.
    TestForm form(home, "a.bin - Found  - Exact Match \r\nb.bin - Found  - Exact Match \r\n");
    const QString dataTxt = watchListPath(home.programDir());
    form->List1->setCurrentRow(1);

    // Another copy of the program writes its list.
    const QStringList theirs = {QStringLiteral("0.bin - Found  - Contains "),
                                QStringLiteral("b.bin - Found  - Exact Match ")};
    // write() returns a value only when it fails, so the negation means success.
    QVERIFY(!WatchListWriter(home.programDir(), {}).write(theirs));
    // The change is noticed through the event loop, so the rows are polled until they match.
    QTRY_COMPARE(listItems(form->List1), theirs);
    // The entry the user had selected stays selected.
    QCOMPARE(form->List1->text(form->List1->currentRow()), QStringLiteral("b.bin - Found  - Exact Match "));
    // The list behind the rows is what an Add would save, so it has to follow the file as well.
    QCOMPARE(form->watchList().entries(), theirs);

    // A FIFO in its place: nothing to read, so nothing may be written; the
    // list goes on being watched as it was.
    QVERIFY(QFile::remove(dataTxt));
    // The regular file was removed first because mkfifo refuses a name already in use.
    QCOMPARE(::mkfifo(QFile::encodeName(dataTxt).constData(), 0600), 0);
    QTRY_COMPARE(boxes.seen.size(), 1);
    // Reads the same path again to get the expected message, so the test follows the wording used
    // for a list that changes while the window runs. The read must not wait for a writer.
    const std::optional<QString> message = readWatchListFile(home.programDir()).problemWhenChanged;
    QVERIFY(message);
    QCOMPARE(boxes.seen[0].text, *message);
    QCOMPARE(listItems(form->List1), theirs);
    QCOMPARE(form->watchList().entries(), theirs);

    form->TextUrls->setText(QStringLiteral("new.bin"));
    form->Command3->click();
    // The first message was told without a click. This second one answers the Add, which changes
    // neither the rows nor the pipe.
    QCOMPARE(boxes.seen.size(), 2);
    QCOMPARE(boxes.seen[1].text, *message);
    QCOMPARE(listItems(form->List1), theirs);
    struct stat st;
    QVERIFY(::lstat(QFile::encodeName(dataTxt).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    QCOMPARE(directoryEntries(home.programDir()), QStringList{QStringLiteral("Data.txt")});
}

void Form1Test::aListReadAheadIsTakenAndKeptCurrent_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("as read") << false;
    QTest::newRow("replaced before it is watched") << true;
}

void Form1Test::aListReadAheadIsTakenAndKeptCurrent()
{
    // The program reads Data.txt and makes its rows while it builds the
    // window. Another copy of the program writing the list in that time must
    // still be seen: the file was replaced before anything watched it, so no
    // change will be reported.
    QFETCH(bool, replaced);
    TestHome home;
    MessageBoxAnswerer boxes;
    const QStringList entries = {QStringLiteral("a.bin - Found  - Exact Match "),
                                 QStringLiteral("c.bin - Not Found  - Contains ")};
    // The plain row is written in reverse order, so the rows made ahead must be sorted. The
    // replaced row starts with b.bin, which must not appear in the window at the end.
    const QByteArray dataTxt =
        replaced ? QByteArray("b.bin - Found  - Exact Match \r\n")
                 : (entries[1] + QStringLiteral("\r\n") + entries[0] + QStringLiteral("\r\n")).toUtf8();
    // The window gets a plain pointer to this object, so it is declared before the form and
    // destroyed after it.
    std::optional<ListPreload> preload;
    TestForm form(home, dataTxt, [&](Form1::Setup& setup) {
        // Built inside the setup callback, where the list file is already written and the window
        // does not exist yet.
        preload.emplace(home.programDir());
        setup.listPreload = &*preload;
        if (!replaced)
            return;
        // Time for the read to be done; were it not, it would see the new
        // list itself, and the window must show that all the same.
        QThread::msleep(100);
        QVERIFY(!WatchListWriter(home.programDir(), {}).write(entries));
    });
    // take() has nothing left to give, which shows that the window took the result over rather
    // than reading the list without it.
    QVERIFY(!preload->take());
    QCOMPARE(listItems(form->List1), entries);
    QCOMPARE(form->watchList().entries(), entries);
    QVERIFY(boxes.seen.isEmpty());

    // The rows are the window's own: an add lands where it belongs, and a
    // remove takes the row selected.
    form->TextUrls->setText(QStringLiteral("b.bin"));
    form->Command3->click();
    QCOMPARE(listItems(form->List1),
             QStringList({entries[0], QStringLiteral("b.bin - Not Found  - Exact Match "), entries[1]}));
    // Row 2 is c.bin now that b.bin has been sorted in between. A row order differing from the
    // list behind it would remove another entry.
    form->List1->setCurrentRow(2);
    form->Command5->click();
    QCOMPARE(listItems(form->List1),
             QStringList({entries[0], QStringLiteral("b.bin - Not Found  - Exact Match ")}));
    // Reads the file anew, so the disk and the window agree after an Add and a Remove on rows made
    // ahead.
    QCOMPARE(readWatchListFile(home.programDir()).load.entries, listItems(form->List1));
}

void Form1Test::aReadAheadListIsShownWhole()
{
    // The read-ahead rows go into the list box in one go, past its view and
    // selection: once the window is up, the view must still know every row,
    // scroll to the last, and select the one clicked.
    TestHome home;
    QStringList entries;
    QByteArray dataTxt;
    for (int i = 0; i < 200; ++i) {
        // The number is padded to three digits, so that text order equals counting order.
        // Unpadded, p10 would sort before p2 and the comparison with the rows would fail.
        entries.append(QStringLiteral("p%1.bin - Found  - Exact Match ").arg(i, 3, 10, QLatin1Char('0')));
        dataTxt += entries.constLast().toUtf8() + "\r\n";
    }
    std::optional<ListPreload> preload;
    TestForm form(home, dataTxt, [&](Form1::Setup& setup) {
        preload.emplace(home.programDir());
        setup.listPreload = &*preload;
    });
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    WatchListBox* list = form->List1;
    QCOMPARE(listItems(list), entries);
    // A maximum above zero means that the view knows of more rows than fit. Rows added behind its
    // back would leave the range at zero.
    QVERIFY(list->verticalScrollBar()->maximum() > 0);

    const QRect viewport = list->viewport()->rect();
    const QRect second = list->visualRect(list->model()->index(1, 0));
    QVERIFY(viewport.contains(second));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(list->currentRow(), 1);
    // currentRow and selectedRow are separate in a list view, and Remove depends on the selection,
    // so both must follow the click.
    QCOMPARE(list->selectedRow(), 1);

    const QModelIndex last = list->model()->index(199, 0);
    list->scrollTo(last);
    // intersects and not contains: the last row must be in view, but its rectangle may reach past
    // the edge.
    QVERIFY(viewport.intersects(list->visualRect(last)));
    // Maps the position back to a row, which fails if the view's layout and the model disagree.
    QCOMPARE(list->indexAt(list->visualRect(last).center()), last);
}

// Keyboard use of the entry form: Return and the keypad's Enter in the name box act as Add, and
// Delete in the list acts as Remove.
void Form1Test::returnAddsAndDeleteRemoves()
{
    TestHome home;
    TestForm form(home);
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    const QString dataTxt = watchListPath(home.programDir());

    typeInto(form->TextUrls, QStringLiteral("nginx"));
    QTest::keyClick(form->TextUrls, Qt::Key_Return);
    typeInto(form->TextUrls, QStringLiteral("cron"));
    QTest::keyClick(form->TextUrls, Qt::Key_Enter);
    QCOMPARE(form->List1->count(), 2);
    QCOMPARE(form->TextUrls->text(), QString());
    QCOMPARE(readBytes(dataTxt), QByteArray("cron - Not Found  - Exact Match \r\n"
                                            "nginx - Not Found  - Exact Match \r\n\r\n\r\n"));

    // Delete elsewhere is the box's own key, not a removal.
    typeInto(form->TextUrls, QStringLiteral("ab"));
    QTest::keyClick(form->TextUrls, Qt::Key_Home);
    // Home moves the cursor before the "a", so Delete leaves "b". The unchanged count shows that
    // the key did not reach the list.
    QTest::keyClick(form->TextUrls, Qt::Key_Delete);
    QCOMPARE(form->TextUrls->text(), QStringLiteral("b"));
    QCOMPARE(form->List1->count(), 2);

    form->List1->setFocus();
    form->List1->setCurrentRow(1);
    QTest::keyClick(form->List1, Qt::Key_Delete);
    QCOMPARE(form->List1->count(), 1);
    QCOMPARE(form->List1->text(0), QStringLiteral("cron - Not Found  - Exact Match "));
    QCOMPARE(readBytes(dataTxt), QByteArray("cron - Not Found  - Exact Match \r\n\r\n\r\n"));

    // An entry added before the selected one leaves that one selected.
    form->List1->setCurrentRow(0);
    form->TextUrls->setFocus();
    // "b" is still in the box. Selecting it lets the typed name replace it; otherwise the entry
    // would not be "apache".
    QTest::keyClick(form->TextUrls, Qt::Key_A, Qt::ControlModifier);
    typeInto(form->TextUrls, QStringLiteral("apache"));
    QTest::keyClick(form->TextUrls, Qt::Key_Return);
    // cron was row 0 and moves to row 1 when apache is sorted before it. The selection has to move
    // along, or the Delete below would remove the new entry.
    QCOMPARE(form->List1->selectedRow(), 1);
    form->List1->setFocus();
    QTest::keyClick(form->List1, Qt::Key_Delete);
    QCOMPARE(form->List1->count(), 1);
    QCOMPARE(form->List1->text(0), QStringLiteral("apache - Not Found  - Exact Match "));

    // Nothing selected: the same answer as Remove Process gives.
    MessageBoxAnswerer boxes;
    // With the selection cleared, Delete must not fall back on the row that was current before.
    form->List1->clearSelection();
    QTest::keyClick(form->List1, Qt::Key_Delete);
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(boxes.seen[0].text.startsWith(QStringLiteral("Please select the item")));
    QCOMPARE(form->List1->count(), 1);
}

// First compares known captions with what the accessibility interface reports, then walks the
// window so that a control added later without a name is found as well.
void Form1Test::everyControlHasAnAccessibleName()
{
    TestHome home;
    TestForm form(home);

    // The names a screen reader speaks are the captions the eye reads.
    const std::pair<QWidget*, const char*> expected[] = {
        {form->TextWhen, "Minutes to Wait:"},
        {form->TextUrls, "Enter Process name Monitor:"},
        {form->Text1, "Enter Path of Program to Start if process is not found (Optional)"},
        {form->Text2, "Enter Path to Wave File"},
        {form->TextUserName, "User Name"},
        {form->TextPassword, "Password"},
        {form->TextEmailFrom, "From Email"},
        {form->TextEmailTo, "To Email"},
        {form->TextEmailSubject, "Subject"},
        {form->TextMessage, "Message"},
        {form->TextSMTP, "SMTP"},
        {form->List1, "Watch list"},
        {form->List2, "Running processes"},
        {form->CheckAutostart, "Start at login"},
        {form->CheckRemember, "Remember"},
        {form->Command3, "Add Process"},
        {form->CommandHistory, "History"},
    };
    const auto spoken = [](QWidget* control) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
        // Without an interface the name counts as empty, so such a control fails the comparison
        // rather than crashing the test.
        return face ? face->text(QAccessible::Name) : QString();
    };
    for (const auto& [control, name] : expected)
        QCOMPARE(spoken(control), QString::fromUtf8(name));

    // The whole window: whatever takes the keyboard has a name of its own,
    // not one borrowed from the frame it stands in.
    int walked = 0;
    for (QWidget* control : form->findChildren<QWidget*>()) {
        // Unnamed ones are the parts Qt builds inside a control (a list's viewport).
        if (control->focusPolicy() == Qt::NoFocus || control->isWindow() || control->objectName().isEmpty())
            continue;
        ++walked;
        const QString name = spoken(control);
        QVERIFY2(!name.isEmpty(), qPrintable(control->objectName()));
        // A control in a frame with no label of its own could report the frame's title. Buttons
        // are exempt, since their own caption may be the same text.
        if (auto* frame = qobject_cast<QGroupBox*>(control->parentWidget()))
            QVERIFY2(name != frame->title() || qobject_cast<QAbstractButton*>(control),
                     qPrintable(control->objectName()));
    }
    // Fails when the filter above lets too few controls through, and also when one is added, so a
    // new control is not overlooked here.
    QCOMPARE(walked, 42);
    // A frame is called by its own title, a frame inside a frame too.
    for (QGroupBox* frame : form->findChildren<QGroupBox*>())
        QCOMPARE(spoken(frame), frame->title());
}
