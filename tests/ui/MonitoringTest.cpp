/*
 * Checks what monitoring leaves in the window, in the stored keys and in the alert. Each test
 * builds a Window, which stores the settings, then opens the form on them with a clock the test
 * controls. Time passes only through tick(), which moves that clock and calls the monitor
 * directly, so nothing waits for the real minute timer. Clicking On, or restoring it at the start,
 * counts one tick without tick() being called.
 */
#include "tests/ui/MonitoringTest.h"

#include "tests/ui/UiTestSupport.h"

#include "base/Clock.h"
#include "engine/ProcessSource.h"
#include "monitor/Monitor.h"
#include "ui/Form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace wardkeep;

namespace {

// This test program runs while it checks, so an entry naming it is found.
QString ownName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower();
}

// Member order matters: the form gets a pointer to clock and works on home, so it is built after
// both and destroyed before them.
struct Window
{
    TestHome home;
    SteppedClock clock;
    TestForm form;

    // The comma expression stores the settings before the form is constructed, so the form starts
    // with them already in place. With a null source, the setup keeps its own process source.
    explicit Window(const std::map<QString, QString>& stored = {}, const QByteArray& dataTxt = {},
                    ProcessSource* source = nullptr)
        : form((home.store(stored), home), dataTxt, [this, source](Form1::Setup& setup) {
              setup.clock = &clock;
              if (source)
                  setup.processSource = source;
          })
    {
    }

    // One timed tick, a minute after the last.
    void tick()
    {
        clock.advance();
        form->monitor().tick();
    }
    // True only if the label carries the current clock time; a stamp left by an earlier tick does
    // not match, because tick() has moved the clock on since.
    bool checked() const { return form->Label4->text().contains(dateTimeText(clock.now())); }
    Form2* alert() { return form.alert(); }
};

QByteArray entryLine(const QString& name, const char* tags, const QString& program = {})
{
    QString line = name + QString::fromLatin1(tags);
    if (!program.isEmpty())
        line += QStringLiteral(" - ") + program;
    // An entry ends with its own line break and two empty lines.
    return line.toUtf8() + "\r\n\r\n\r\n";
}

} // namespace

void MonitoringTest::onAndOffAndTheStampOfACheck()
{
    Window m;
    // On runs the minute timer and counts one at once; with N = 5 the fourth
    // timed tick checks, and "Last Checked at" and the tray's tip say when.
    m.form->Opt1->click();
    QVERIFY(m.form->TimerData->isActive());
    QCOMPARE(m.form->TimerData->interval(), 59999);
    QCOMPARE(m.form->monitor().minutesElapsed(), qint16(1));
    QCOMPARE(m.home.storedKeys().at(QStringLiteral("OptCheck")), QStringLiteral("True"));
    // The click counted 1, so these ticks bring the count to 2, 3 and 4, all short of 5.
    for (int i = 0; i < 3; ++i) {
        m.tick();
        QCOMPARE(m.form->Label4->text(), QString());
    }
    m.tick();
    QCOMPARE(m.form->Label4->text(), QStringLiteral("Last Checked at \n") + dateTimeText(m.clock.now()));
    QVERIFY(m.form->trayIcon());
    QVERIFY(m.form->trayIcon()->toolTip().contains(dateTimeText(m.clock.now())));

    // Off stops the timer and keeps the count.
    m.tick();
    m.form->Opt2->click();
    QVERIFY(!m.form->TimerData->isActive());
    // The check set the count back to 0 and the tick after it made this 1, which Off must leave
    // alone.
    QCOMPARE(m.form->monitor().minutesElapsed(), qint16(1));
    QCOMPARE(m.home.storedKeys().at(QStringLiteral("OptCheck")), QStringLiteral("False"));
}

void MonitoringTest::intervalTextsAtTheTick()
{
    const struct
    {
        QString typed;
        QString after; // the box, and its stored key, after the tick
        bool message;  // "Mintues to wait..." shown
        // The count is compared with the rounded number, halves going to the even one: 2.5 gives 2
        // and 3.5 gives 4. For 0 and -3 the first count of 1 is already enough.
        int checksIn;  // ticks from a fresh count to the first check
    } cases[] = {
        {QStringLiteral("  7  "), QStringLiteral("7"), false, 7},
        {QStringLiteral(""), QStringLiteral("5"), true, 5},
        {QStringLiteral("abc"), QStringLiteral("5"), true, 5},
        {QStringLiteral("0"), QStringLiteral("0"), false, 1},
        {QStringLiteral("-3"), QStringLiteral("-3"), false, 1},
        {QStringLiteral("2.5"), QStringLiteral("2.5"), false, 2},
        {QStringLiteral("3.5"), QStringLiteral("3.5"), false, 4},
    };
    for (const auto& c : cases) {
        Window m;
        m.form->TextWhen->setText(c.typed);
        MessageBoxAnswerer boxes;
        int ticks = 0;
        // The limit ends the loop if no check ever comes; ticks is then 10, which matches no case.
        while (!m.checked() && ticks < 10) {
            m.tick();
            ++ticks;
        }
        QCOMPARE(ticks, c.checksIn);
        QCOMPARE(m.form->TextWhen->text(), c.after);
        QCOMPARE(m.home.storedKeys().at(QStringLiteral("TextWhen")), c.after);
        // One box even over five ticks: the first tick writes 5 into the field, so the later ones
        // read a number.
        QCOMPARE(boxes.seen.size(), c.message ? 1 : 0);
        if (c.message) {
            QCOMPARE(boxes.seen[0].text, QStringLiteral("Mintues to wait should be a numeric value"));
            QCOMPARE(boxes.seen[0].title, QStringLiteral("Sentrel 2.1"));
        }
    }

    // Beyond 16 bits: every tick fails at step 14 and checks nothing; the count goes on.
    Window m;
    m.form->TextWhen->setText(QStringLiteral("40000"));
    MessageBoxAnswerer boxes;
    for (int i = 0; i < 3; ++i)
        m.tick();
    QCOMPARE(boxes.seen.size(), 3);
    QVERIFY2(boxes.seen[2].text.endsWith(QStringLiteral("\n\n14")), qPrintable(boxes.seen[2].text));
    QCOMPARE(m.form->monitor().minutesElapsed(), qint16(3));
    QCOMPARE(m.form->Label4->text(), QString());
}

void MonitoringTest::restoredOnChecksTheLoadedListAtOnce()
{
    // N = 1 and On restored: the start's own tick already checks the list.
    Window m({{QStringLiteral("OptCheck"), QStringLiteral("True")},
              {QStringLiteral("TextWhen"), QStringLiteral("1")},
              {QStringLiteral("CheckOnOff"), QStringLiteral("0")}},
             entryLine(ownName(), " - Found  - Exact Match "));
    QCOMPARE(m.form->List1->count(), 1);
    // CheckOnOff is stored as 0, so the alert raised by the starting check leaves monitoring on.
    QVERIFY(m.form->Opt1->isChecked());
    QVERIFY(m.form->TimerData->isActive());
    QVERIFY(m.checked());
    QVERIFY(m.form->monitor().alertRaised());
    QVERIFY(m.alert() && m.alert()->isVisible());
    // The start counted 1, which reached N = 1, and the check set the count back to 0.
    QCOMPARE(m.form->monitor().minutesElapsed(), qint16(0));
    QCOMPARE(m.home.storedKeys().at(QStringLiteral("OptCheck")), QStringLiteral("True"));
}

void MonitoringTest::alertWithAutoOff()
{
    Window m({{QStringLiteral("TextWhen"), QStringLiteral("1")}},
             entryLine(ownName(), " - Found  - Exact Match "));
    // No CheckOnOff key was stored, so this also pins the default: ticked.
    QVERIFY(m.form->CheckOnOff->isChecked());
    // With N = 1 the click's own count checks at once, so the alert and the switch to Off both
    // happen before click() returns.
    m.form->Opt1->click();
    QVERIFY(m.form->monitor().alertRaised());
    QVERIFY(m.form->Opt2->isChecked());
    QVERIFY(!m.form->TimerData->isActive());
    QCOMPARE(m.home.storedKeys().at(QStringLiteral("OptCheck")), QStringLiteral("False"));
    QCOMPARE(m.form->monitor().minutesElapsed(), qint16(0));
    QVERIFY(m.alert() && m.alert()->isVisible());
}
