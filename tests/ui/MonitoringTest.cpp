#include "tests/ui/MonitoringTest.h"

#include "tests/ui/UiTestSupport.h"

#include "notify/AlertDispatcher.h"
#include "notify/AlertSound.h"
#include "base/Clock.h"
#include "ui/Form1.h"
#include "engine/ProcessExitWatch.h"
#include "engine/ProcessSource.h"

#include <wardkeep_config.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QScopeGuard>

#include <algorithm>
#include <memory>
#include <set>

using namespace wardkeep;

namespace {

// This test program runs while it checks, so an entry naming it is found.
QString ownName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower();
}

const QString Missing = QStringLiteral("wk-never-running-7f3e.bin");

struct Monitor
{
    TestHome home;
    SteppedClock clock;
    TestForm form;

    explicit Monitor(const std::map<QString, QString>& stored = {}, const QByteArray& dataTxt = {},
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
        form->tick();
    }
    bool checked() const { return form->Label4->text().contains(dateTimeText(clock.now())); }
    Form2* alert() { return form.alert(); }
};

QByteArray entryLine(const QString& name, const char* tags, const QString& program = {})
{
    QString line = name + QString::fromLatin1(tags);
    if (!program.isEmpty())
        line += QStringLiteral(" - ") + program;
    return line.toUtf8() + "\r\n\r\n\r\n";
}

// Copies of the real player in the program directory, counted by their PIDs.
std::set<qint64> runningPlayers(const QString& programDir)
{
    std::set<qint64> found;
    const QString player = QDir(programDir).filePath(QString::fromLatin1(PlayerName));
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 id = pid.toLongLong(&numeric);
        if (numeric && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == player)
            found.insert(id);
    }
    return found;
}

// Copies of sleep under a name no other process has, as watched servers.
class Sleepers
{
public:
    explicit Sleepers(int count)
        : m_name(QStringLiteral("wk-server-%1-%2").arg(QCoreApplication::applicationPid()).arg(++s_made))
    {
        const QString program = m_dir.filePath(m_name);
        QFile::copy(QStringLiteral("/bin/sleep"), program);
        for (int i = 0; i < count; ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(program, {QStringLiteral("600")});
            if (process->waitForStarted())
                m_processes.push_back(std::move(process));
        }
    }
    ~Sleepers()
    {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished();
        }
    }

    QString name() const { return m_name; }
    int count() const { return int(m_processes.size()); }
    // Kills one and waits until it has ended.
    void end(size_t index)
    {
        m_processes[index]->kill();
        m_processes[index]->waitForFinished();
    }
    // Kills one and leaves it to the kernel, as a crash does.
    void kill(size_t index) { m_processes[index]->kill(); }

private:
    static inline int s_made = 0;
    QTemporaryDir m_dir;
    QString m_name;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// The system's process table, counting the snapshots taken of it: one for
// every check the window runs.
class CountingSource : public ProcessSource
{
public:
    bool snapshot(QStringList& names) override
    {
        ++snapshots;
        return systemProcessSource().snapshot(names);
    }
    bool snapshotRecords(QList<ProcessRecord>& processes, CommandLines commandLines) override
    {
        ++snapshots;
        return systemProcessSource().snapshotRecords(processes, commandLines);
    }

    int snapshots = 0;
};

// A program for a "Not Found" entry: it writes the file it is given.
QString markerProgram(const QString& dir, const QString& marker)
{
    const QString tool = QDir(dir).filePath(QStringLiteral("Mark It"));
    QFile file(tool);
    if (file.open(QIODevice::WriteOnly))
        file.write("#!/bin/sh\necho started > \"$1\"\n");
    file.close();
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QStringLiteral("\"%1\" %2").arg(tool, marker);
}

void installPlayer(const QString& programDir)
{
    QVERIFY(QFile::copy(QStringLiteral(WHX3_PATH), QDir(programDir).filePath(QStringLiteral("whx3"))));
    QVERIFY(QFile::copy(QStringLiteral(DING_PATH), QDir(programDir).filePath(QStringLiteral("ding.wav"))));
}

} // namespace

void MonitoringTest::initTestCase()
{
    // The player's sound goes to a file: there is no sound card here.
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(QDir::temp().filePath(QStringLiteral("wk-ui-sound.raw"))));
}

void MonitoringTest::checksEveryNthTick()
{
    Monitor m;
    // On counts one at once; with N = 5 the fourth timed tick checks, then every fifth.
    m.form->Opt1->click();
    QVERIFY(m.form->TimerData->isActive());
    // Any other kind of timer this long runs in whole seconds, every 60 s.
    QCOMPARE(m.form->TimerData->timerType(), Qt::PreciseTimer);
    QCOMPARE(m.form->minutesElapsed(), qint16(1));
    QString checks;
    for (int i = 0; i < 14; ++i) {
        m.tick();
        checks += m.checked() ? u'C' : u'.';
    }
    QCOMPARE(checks, QStringLiteral("...C....C....C"));
    QCOMPARE(m.form->Label4->text(), QStringLiteral("Last Checked at \n") + dateTimeText(m.clock.now()));
    QVERIFY(m.form->trayIcon());

    // Off at a count of 3 keeps the count; On later counts 4 and the next tick checks.
    m.tick();
    m.tick();
    m.tick();
    m.form->Opt2->click();
    QVERIFY(!m.form->TimerData->isActive());
    QCOMPARE(m.form->minutesElapsed(), qint16(3));
    m.clock.advance();
    m.form->Opt1->click();
    QVERIFY(!m.checked());
    QCOMPARE(m.form->minutesElapsed(), qint16(4));
    m.tick();
    QVERIFY(m.checked());

    // N = 1: the click on On checks at once.
    m.form->Opt2->click();
    m.form->TextWhen->setText(QStringLiteral("1"));
    m.clock.advance();
    m.form->Opt1->click();
    QVERIFY(m.checked());
    QCOMPARE(m.form->minutesElapsed(), qint16(0));
}

void MonitoringTest::intervalTextsAtTheTick()
{
    const struct
    {
        QString typed;
        QString after; // the box, and its stored key, after the tick
        bool message;  // "Mintues to wait..." shown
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
        Monitor m;
        m.form->TextWhen->setText(c.typed);
        MessageBoxAnswerer boxes;
        int ticks = 0;
        while (!m.checked() && ticks < 10) {
            m.tick();
            ++ticks;
        }
        QCOMPARE(ticks, c.checksIn);
        QCOMPARE(m.form->TextWhen->text(), c.after);
        QCOMPARE(m.home.storedKeys().at(QStringLiteral("TextWhen")), c.after);
        QCOMPARE(boxes.seen.size(), c.message ? 1 : 0);
        if (c.message) {
            QCOMPARE(boxes.seen[0].text, QStringLiteral("Mintues to wait should be a numeric value"));
            QCOMPARE(boxes.seen[0].title, QStringLiteral("Sentrel 2.1"));
        }
    }

    // Beyond 16 bits: every tick fails at step 14 and checks nothing; the count goes on.
    Monitor m;
    m.form->TextWhen->setText(QStringLiteral("40000"));
    MessageBoxAnswerer boxes;
    for (int i = 0; i < 3; ++i)
        m.tick();
    QCOMPARE(boxes.seen.size(), 3);
    QVERIFY2(boxes.seen[2].text.endsWith(QStringLiteral("\n\n14")), qPrintable(boxes.seen[2].text));
    QCOMPARE(m.form->minutesElapsed(), qint16(3));
    QCOMPARE(m.form->Label4->text(), QString());
}

void MonitoringTest::countOverflowFailsAtStep8()
{
    Monitor m;
    m.form->setMinutesElapsed(32767);
    MessageBoxAnswerer boxes;
    m.tick();
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY2(boxes.seen[0].text.endsWith(QStringLiteral("\n\n8")), qPrintable(boxes.seen[0].text));
    QCOMPARE(m.form->minutesElapsed(), qint16(32767));
    QCOMPARE(m.form->Label4->text(), QString());
}

void MonitoringTest::aTickDueDuringATickIsSkipped()
{
    Monitor m;
    m.form->TextWhen->setText(QStringLiteral("x"));
    qint16 countInside = -1;
    // Falls due while the tick waits for the user to read its message.
    QTimer::singleShot(0, m.form.get(), [&] {
        m.form->tick();
        countInside = m.form->minutesElapsed();
    });
    MessageBoxAnswerer boxes;
    m.tick();
    QCOMPARE(countInside, qint16(1));
    QCOMPARE(m.form->minutesElapsed(), qint16(1));
    QCOMPARE(boxes.seen.size(), 1);
}

void MonitoringTest::restoredOnChecksTheLoadedListAtOnce()
{
    // N = 1 and On restored: the start's own tick already checks the list.
    Monitor m({{QStringLiteral("OptCheck"), QStringLiteral("True")},
               {QStringLiteral("TextWhen"), QStringLiteral("1")},
               {QStringLiteral("CheckOnOff"), QStringLiteral("0")}},
              entryLine(ownName(), " - Found  - Exact Match "));
    QCOMPARE(m.form->List1->count(), 1);
    QVERIFY(m.form->Opt1->isChecked());
    QVERIFY(m.form->TimerData->isActive());
    QVERIFY(m.checked());
    QVERIFY(m.form->alertRaised());
    QVERIFY(m.alert() && m.alert()->isVisible());
    QCOMPARE(m.form->minutesElapsed(), qint16(0));
    QCOMPARE(m.home.storedKeys().at(QStringLiteral("OptCheck")), QStringLiteral("True"));
}

void MonitoringTest::alertWithAutoOff()
{
    Monitor m({{QStringLiteral("TextWhen"), QStringLiteral("1")}},
              entryLine(ownName(), " - Found  - Exact Match "));
    QVERIFY(m.form->CheckOnOff->isChecked());
    m.form->Opt1->click();
    QVERIFY(m.form->alertRaised());
    QVERIFY(m.form->Opt2->isChecked());
    QVERIFY(!m.form->TimerData->isActive());
    QCOMPARE(m.home.storedKeys().at(QStringLiteral("OptCheck")), QStringLiteral("False"));
    QCOMPARE(m.form->minutesElapsed(), qint16(0));
    QVERIFY(m.alert() && m.alert()->isVisible());
}

void MonitoringTest::alertWithEveryOptionClear()
{
    Monitor m({{QStringLiteral("TextWhen"), QStringLiteral("2")},
               {QStringLiteral("CheckOnOff"), QStringLiteral("0")}},
              entryLine(ownName(), " - Found  - Contains "));
    installPlayer(m.home.programDir());
    const std::set<qint64> playersBefore = runningPlayers(m.home.programDir());
    m.form->Opt1->click();
    QVERIFY(!m.alert());
    m.tick();
    QVERIFY(m.alert() && m.alert()->isVisible());
    QVERIFY(m.form->Opt1->isChecked() && m.form->TimerData->isActive());
    QCOMPARE(m.form->minutesElapsed(), qint16(0));
    QCOMPARE(runningPlayers(m.home.programDir()), playersBefore);
    // The next check comes N ticks later.
    m.tick();
    QVERIFY(!m.checked());
    m.tick();
    QVERIFY(m.checked());
}

void MonitoringTest::alertTextsAndOneWindow()
{
    Monitor m({{QStringLiteral("TextWhen"), QStringLiteral("1")},
               {QStringLiteral("CheckOnOff"), QStringLiteral("0")}},
              entryLine(ownName().toUpper(), " - Found  - Exact Match "));
    m.form->Opt1->click();
    Form2* first = m.alert();
    QVERIFY(first);
    QCOMPARE(first->LabelQQQQ->text(),
             ownName() + QStringLiteral(" was found  at ") + dateTimeText(m.clock.now()));
    QVERIFY(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(first->windowTitle(), QStringLiteral("Sentrel 2.1 - " WARDKEEP_WEB_DOMAIN));
    QVERIFY(first->LabelQQQQ->font().bold());
    QCOMPARE(first->LabelQQQQ->font().pointSize(), 12);

    // A second alert, with the window still open, replaces the text in the same window.
    m.form->TextUrls->setText(Missing);
    m.form->Command3->click();
    // Remove the found entry, so the missing one wins.
    for (int row = 0; row < m.form->List1->count(); ++row) {
        if (m.form->List1->text(row).startsWith(ownName().toUpper())) {
            m.form->List1->setCurrentRow(row);
            m.form->Command5->click();
            break;
        }
    }
    QCOMPARE(m.form->List1->count(), 1);
    m.tick();
    QCOMPARE(m.alert(), first);
    QCOMPARE(first->LabelQQQQ->text(),
             Missing + QStringLiteral(" was not found  at ") + dateTimeText(m.clock.now()));
    QVERIFY(first->isVisible());
    const QWidgetList windows = QApplication::topLevelWidgets();
    QCOMPARE(std::count_if(
                 windows.begin(), windows.end(),
                 [](QWidget* w) { return w->objectName() == QStringLiteral("Form2") && w->isVisible(); }),
             1);
}

void MonitoringTest::okThenANewAlertMakesAFreshCentredWindow()
{
    Monitor m({{QStringLiteral("TextWhen"), QStringLiteral("1")},
               {QStringLiteral("CheckOnOff"), QStringLiteral("0")}},
              entryLine(ownName(), " - Found  - Exact Match "));
    m.form->Opt1->click();
    QPointer<Form2> first = m.alert();
    QVERIFY(first);
    // Centred up to the few pixels of a frame the window manager adds once it is shown.
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY((first->frameGeometry().center() - centre).manhattanLength() <= 8);
    first->move(10, 10);
    QSignalSpy replays(&m.form->alertWindow(), &AlertWindow::replayDue);
    QTest::mouseClick(first->Command1, Qt::LeftButton);
    QTRY_VERIFY(!first);
    QVERIFY(!m.alert());

    m.tick();
    Form2* second = m.alert();
    QVERIFY(second && second->isVisible());
    QVERIFY((second->frameGeometry().center() - centre).manhattanLength() <= 8);
    QCOMPARE(second->Timer1->interval(), 2000);
    QVERIFY(second->Timer1->isActive());
    // The close box closes it just as OK does.
    QPointer<Form2> closing = second;
    second->close();
    QTRY_VERIFY(!closing);
}

void MonitoringTest::programOfTheEntryIsToldOnTheSecondLine()
{
    TestHome scripts;
    const QString marker = QDir(scripts.root()).filePath(QStringLiteral("marker"));
    const QString tool = QDir(scripts.root()).filePath(QStringLiteral("Mark It"));
    {
        QFile file(tool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho started > \"$1\"\n");
    }
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString startable = QStringLiteral("\"%1\" %2").arg(tool, marker);
    // A file that is no program.
    const QString notes = QDir(scripts.root()).filePath(QStringLiteral("notes.txt"));
    {
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a program\n");
    }
    const struct
    {
        QString program;
        QString secondLine; // a started program's line ends with the date and time
    } cases[] = {
        // A mistyped program: the alert comes all the same, with the reason.
        {QStringLiteral("/nonexistent/wk-tool"),
         QStringLiteral("/nonexistent/wk-tool could not be started: No such file or directory")},
        {notes, notes + QStringLiteral(" could not be started: Permission denied")},
        {startable, QStringLiteral("Started ") + startable + QStringLiteral(" at ")},
    };
    for (const auto& c : cases) {
        QFile::remove(marker);
        // Auto-off is checked, as it is at first.
        Monitor m({{QStringLiteral("TextWhen"), QStringLiteral("1")}},
                  entryLine(Missing, " - Not Found  - Exact Match ", c.program));
        MessageBoxAnswerer boxes;
        m.form->Opt1->click();
        QVERIFY2(boxes.seen.isEmpty(), qPrintable(boxes.seen.value(0).text));
        QVERIFY(m.form->alertRaised());
        QVERIFY(m.alert() && m.alert()->isVisible());
        const QString when = dateTimeText(m.clock.now());
        QCOMPARE(m.alert()->LabelQQQQ->text(), Missing + QStringLiteral(" was not found  at ") + when +
                                                   u'\n' + c.secondLine +
                                                   (c.program == startable ? when : QString()));
        // Told as any alert: monitoring is off, the count starts afresh.
        QVERIFY(m.form->Opt2->isChecked());
        QCOMPARE(m.form->minutesElapsed(), qint16(0));
        if (c.program == startable)
            QTRY_VERIFY(QFile::exists(marker));
    }
}

void MonitoringTest::alertWindowGrowsForTheSecondLine()
{
    Monitor m({{QStringLiteral("TextWhen"), QStringLiteral("1")}},
              entryLine(Missing, " - Not Found  - Exact Match ",
                        QStringLiteral("/nonexistent/a-rather-long/path/to/the/restart-helper --now")));
    Monitor one({{QStringLiteral("TextWhen"), QStringLiteral("1")}},
                entryLine(Missing, " - Not Found  - Exact Match "));
    m.form->Opt1->click();
    one.form->Opt1->click();
    QVERIFY(m.alert() && one.alert());
    QLabel* label = m.alert()->LabelQQQQ;
    // Every line shows, and the OK button stays below the text.
    QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(label->text()));
    QVERIFY(m.alert()->Command1->geometry().top() >= label->geometry().bottom());
    QVERIFY(m.alert()->height() > one.alert()->height());
    QVERIFY(m.alert()->height() <= 3 * one.alert()->height());
    QCOMPARE(m.alert()->width(), one.alert()->width());
}

void MonitoringTest::allClearOnceWhenTheEntryNoLongerHolds()
{
    const struct
    {
        const char* tags;
        bool runningAtTheAlert;
        const char* allClear;
    } cases[] = {
        {" - Not Found  - Exact Match ", false, " is running again at "},
        {" - Found  - Contains ", true, " is no longer running at "},
    };
    for (const auto& c : cases) {
        OwnProcess process;
        Monitor m({{QStringLiteral("TextWhen"), QStringLiteral("1")},
                   {QStringLiteral("CheckOnOff"), QStringLiteral("0")}},
                  entryLine(process.name().toUpper(), c.tags));
        const auto flip = [&](bool running) {
            if (running)
                QVERIFY(process.start());
            else
                process.stop();
        };
        flip(c.runningAtTheAlert);
        MessageBoxAnswerer boxes;
        m.form->Opt1->click();
        QVERIFY(m.form->alertRaised());
        QPointer<Form2> window = m.alert();
        QVERIFY(window);
        const QString name = process.name().toLower();

        for (int cycle = 0; cycle < 2; ++cycle) {
            flip(!c.runningAtTheAlert);
            m.tick();
            QVERIFY(!m.form->alertRaised());
            const QString allClear = name + QString::fromLatin1(c.allClear) + dateTimeText(m.clock.now());
            QCOMPARE(window->LabelQQQQ->text(), allClear);
            // Once: later checks that find it so again say nothing more.
            m.tick();
            m.tick();
            QCOMPARE(window->LabelQQQQ->text(), allClear);
            // The next alert starts the cycle again.
            flip(c.runningAtTheAlert);
            m.tick();
            QVERIFY(m.form->alertRaised());
            QVERIFY(window->LabelQQQQ->text().startsWith(name + QStringLiteral(" was ")));
        }
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(m.alert(), window.get());

        // No window comes up for it once the user has closed the alert's.
        window->close();
        QTRY_VERIFY(!window);
        flip(!c.runningAtTheAlert);
        m.tick();
        QVERIFY(!m.alert());
        // Nor does an end that the last check already saw come back later
        // as a check of its own, with an alert of its own.
        QTest::qWait(50);
        QVERIFY(!m.alert());
    }
}

void MonitoringTest::noAllClearWhenNothingWatchesTheEntry()
{
    // Auto-off: monitoring ended with the alert; the process back at the
    // next "On" gives no all-clear.
    {
        OwnProcess process;
        Monitor m({{QStringLiteral("TextWhen"), QStringLiteral("1")}},
                  entryLine(process.name(), " - Not Found  - Exact Match "));
        m.form->Opt1->click();
        QVERIFY(m.form->Opt2->isChecked());
        const QString alert = m.alert()->LabelQQQQ->text();
        QVERIFY(process.start());
        m.clock.advance();
        m.form->Opt1->click();
        QVERIFY(m.checked() && !m.form->alertRaised());
        QCOMPARE(m.alert()->LabelQQQQ->text(), alert);
    }
    // The entry removed from the list: nothing is checked for it any more, so
    // nothing is told, though the pass finds no alert.
    {
        Monitor m({{QStringLiteral("TextWhen"), QStringLiteral("1")},
                   {QStringLiteral("CheckOnOff"), QStringLiteral("0")}},
                  entryLine(Missing, " - Not Found  - Exact Match "));
        m.form->Opt1->click();
        const QString alert = m.alert()->LabelQQQQ->text();
        m.form->List1->setCurrentRow(0);
        m.form->Command5->click();
        QCOMPARE(m.form->List1->count(), 0);
        m.tick();
        QVERIFY(m.checked() && !m.form->alertRaised());
        QCOMPARE(m.alert()->LabelQQQQ->text(), alert);
    }
}

void MonitoringTest::playerThatCannotPlayIsToldOnceInTheAlertWindow()
{
    const struct
    {
        const char* driver;
        bool soundExists;
        const char* says;
    } cases[] = {
        {"disk", false, "No such file or directory"},
        // SDL knows no such driver: no device can play.
        {"wk-no-such-driver", true, "whx3: cannot play"},
    };
    for (const auto& c : cases) {
        const QByteArray driver = qgetenv("SDL_AUDIODRIVER");
        qputenv("SDL_AUDIODRIVER", c.driver);
        const auto restore = qScopeGuard([&] { qputenv("SDL_AUDIODRIVER", driver); });
        Monitor m({{QStringLiteral("TextWhen"), QStringLiteral("1")},
                   {QStringLiteral("CheckOnOff"), QStringLiteral("0")},
                   {QStringLiteral("c2"), QStringLiteral("1")},
                   {QStringLiteral("c3"), QStringLiteral("1")}},
                  entryLine(ownName(), " - Found  - Exact Match "));
        installPlayer(m.home.programDir());
        const QString sound =
            QDir(m.home.programDir())
                .filePath(c.soundExists ? QStringLiteral("ding.wav") : QStringLiteral("gone.wav"));
        m.form->Text2->setText(sound);
        QSignalSpy failures(&m.form->alertDispatcher().sound(), &AlertSound::failed);
        MessageBoxAnswerer boxes;
        m.form->Opt1->click();
        Form2* window = m.alert();
        QVERIFY(window);
        const QString alert = ownName() + QStringLiteral(" was found  at ") + dateTimeText(m.clock.now());
        // The alert's own player and two replays have failed by now.
        QTRY_VERIFY_WITH_TIMEOUT(failures.count() >= 3, 15000);
        const QString line = failures.first().first().toString();
        QVERIFY2(line.startsWith(QStringLiteral("whx3: cannot play \"") + sound), qPrintable(line));
        QVERIFY2(line.contains(QString::fromLatin1(c.says)), qPrintable(line));
        QCOMPARE(window->LabelQQQQ->text(), alert + u'\n' + line);
        QVERIFY(boxes.seen.isEmpty());
        // A new alert may tell it again, once.
        const int before = int(failures.count());
        m.tick();
        QTRY_VERIFY_WITH_TIMEOUT(failures.count() >= before + 2, 15000);
        QCOMPARE(window->LabelQQQQ->text(),
                 ownName() + QStringLiteral(" was found  at ") + dateTimeText(m.clock.now()) + u'\n' + line);
    }
}

void MonitoringTest::playerThatCannotStartIsToldInTheAlert()
{
    // No player in the program directory: the sound is one way of telling,
    // and its failure must not keep the window, or the mail, from the user.
    const QString marker =
        QDir::temp().filePath(QStringLiteral("wk-ui-marker-%1").arg(QCoreApplication::applicationPid()));
    QFile::remove(marker);
    TestHome scripts;
    const QString tool = QDir(scripts.root()).filePath(QStringLiteral("Mark It"));
    {
        QFile file(tool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho started > \"$1\"\n");
    }
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Monitor m(
        {{QStringLiteral("TextWhen"), QStringLiteral("1")},
         {QStringLiteral("CheckOnOff"), QStringLiteral("0")},
         {QStringLiteral("c2"), QStringLiteral("1")}},
        entryLine(Missing, " - Not Found  - Exact Match ", QStringLiteral("\"%1\" %2").arg(tool, marker)));
    MessageBoxAnswerer boxes;
    m.form->Opt1->click();
    QTRY_VERIFY(QFile::exists(marker));
    QFile::remove(marker);
    QTRY_VERIFY(m.alert());
    const QString text = m.alert()->LabelQQQQ->text();
    QVERIFY2(text.startsWith(Missing + QStringLiteral(" was not found  at ")), qPrintable(text));
    QVERIFY2(text.contains(QDir(m.home.programDir()).filePath(QStringLiteral("whx3"))), qPrintable(text));
    QCOMPARE(text.count(QStringLiteral("whx3")), 1);
    QVERIFY(boxes.seen.isEmpty());
    QCOMPARE(m.form->minutesElapsed(), qint16(0));
}

void MonitoringTest::replayStartsThePlayerWhileTheWindowLives()
{
    Monitor m(
        {{QStringLiteral("TextWhen"), QStringLiteral("1")}, {QStringLiteral("c3"), QStringLiteral("1")}},
        entryLine(ownName(), " - Found  - Exact Match "));
    installPlayer(m.home.programDir());
    m.form->Opt1->click();
    Form2* alert = m.alert();
    QVERIFY(alert);
    // "Play .Wav File" is clear: nothing sounds at the alert itself.
    QVERIFY(runningPlayers(m.home.programDir()).empty());

    QSignalSpy replays(alert->Timer1, &QTimer::timeout);
    std::set<qint64> started;
    QDeadlineTimer deadline(15000);
    while (replays.count() < 2 && !deadline.hasExpired()) {
        QTest::qWait(20);
        const std::set<qint64> now = runningPlayers(m.home.programDir());
        started.insert(now.begin(), now.end());
    }
    QCOMPARE(replays.count(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(started.size() >= 1, 100);
    QVERIFY2(started.size() <= 2, "one player per replay at most");

    // Closing the window ends the replay at once.
    QPointer<Form2> closing = alert;
    alert->close();
    QTRY_VERIFY(!closing);
    QTRY_VERIFY_WITH_TIMEOUT(runningPlayers(m.home.programDir()).empty(), 10000);
    QTest::qWait(2500);
    QVERIFY(runningPlayers(m.home.programDir()).empty());
}

void MonitoringTest::playerArgumentReachesItUntouched()
{
    // A stand-in for the player writes down the arguments it was given.
    TestHome home;
    const QString record = QDir(home.root()).filePath(QStringLiteral("arguments"));
    const QString player = QDir(home.programDir()).filePath(QStringLiteral("whx3"));
    {
        QFile file(player);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '%1'\n").arg(record).toUtf8());
    }
    QFile::setPermissions(player, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString canary = QDir(home.root()).filePath(QStringLiteral("ran"));
    const QString path =
        QStringLiteral("/tmp/My  Sounds/it's \"loud\"; touch %1 $(touch %1).wav").arg(canary);
    AlertSound sound(home.programDir());
    QVERIFY(!sound.play(path));
    QTRY_VERIFY(QFile::exists(record));
    QTRY_COMPARE(QString::fromUtf8(readBytes(record)),
                 QStringLiteral("1|") + path + QStringLiteral("::" WARDKEEP_PLAYER_TOKEN "|"));
    QVERIFY(!QFile::exists(canary));
}

void MonitoringTest::aWatchedEndChecksAtOnce_data()
{
    QTest::addColumn<int>("copies");
    QTest::newRow("one process") << 1;
    QTest::newRow("ten processes of one entry") << 10;
}

void MonitoringTest::aWatchedEndChecksAtOnce()
{
    QFETCH(int, copies);
    Sleepers servers(copies);
    QCOMPARE(servers.count(), copies);
    TestHome scripts;
    const QString marker = QDir(scripts.root()).filePath(QStringLiteral("restarted"));
    CountingSource source;
    Monitor m(
        {{QStringLiteral("TextWhen"), QStringLiteral("5")},
         {QStringLiteral("CheckOnOff"), QStringLiteral("0")}},
        entryLine(servers.name(), " - Not Found  - Exact Match ", markerProgram(scripts.root(), marker)),
        &source);
    // The first check, at On, finds every copy; the next timed one is minutes away.
    m.form->setMinutesElapsed(4);
    m.form->Opt1->click();
    QVERIFY(m.checked());
    QVERIFY(!m.alert());
    // A copy that started in the clock tick of the check's own start may not
    // be the process the snapshot saw; the check that follows at once takes it.
    QTRY_COMPARE(m.form->exitWatch().watchedProcesses(), copies);
    const int checksBefore = source.snapshots;
    m.clock.advance();

    // All but the last end: nothing is checked.
    for (int i = 0; i < copies - 1; ++i)
        servers.end(size_t(i));
    QTRY_COMPARE(m.form->exitWatch().watchedProcesses(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(source.snapshots, checksBefore);
    QVERIFY(!m.checked());

    // The last one crashes: its check runs at once, alerts and starts the program.
    servers.kill(size_t(copies - 1));
    QTRY_VERIFY_WITH_TIMEOUT(m.alert() && m.alert()->isVisible(), 5000);
    QVERIFY(m.checked());
    QVERIFY2(m.alert()->LabelQQQQ->text().startsWith(
                 servers.name().toLower() + QStringLiteral(" was not found  at ") +
                 dateTimeText(m.clock.now()) + QStringLiteral("\nStarted ")),
             qPrintable(m.alert()->LabelQQQQ->text()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
    QCOMPARE(m.form->minutesElapsed(), qint16(0));
    QCOMPARE(source.snapshots, checksBefore + 1);
    QVERIFY(m.form->Opt1->isChecked() && m.form->TimerData->isActive());
}

void MonitoringTest::anEndDuringACheckGetsOneMoreCheck()
{
    Sleepers server(1);
    CountingSource source;
    Monitor m({{QStringLiteral("TextWhen"), QStringLiteral("5")},
               {QStringLiteral("CheckOnOff"), QStringLiteral("0")}},
              entryLine(server.name(), " - Not Found  - Exact Match "), &source);
    m.form->setMinutesElapsed(4);
    m.form->Opt1->click();
    QTRY_COMPARE(m.form->exitWatch().watchedProcesses(), 1);
    const int checksBefore = source.snapshots;

    // The next due tick first waits in a message box, and the server ends
    // meanwhile: the watch tells it while the tick still runs.
    m.form->TextWhen->setText(QStringLiteral("x"));
    m.form->setMinutesElapsed(4);
    QSignalSpy ends(&m.form->exitWatch(), &ProcessExitWatch::groupEnded);
    bool endedInBox = false;
    QTimer look;
    connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || endedInBox)
            return;
        endedInBox = true;
        server.end(0);
        QTRY_COMPARE_WITH_TIMEOUT(ends.count(), 1, 5000);
        box->buttons().value(0)->click();
    });
    look.start(5);
    m.tick();
    QVERIFY(endedInBox);
    // The tick's own check saw the server gone...
    QVERIFY(m.checked());
    QVERIFY(m.alert() && m.alert()->isVisible());
    QCOMPARE(source.snapshots, checksBefore + 1);
    // ...and exactly one more check follows it.
    QTRY_COMPARE(source.snapshots, checksBefore + 2);
    QTest::qWait(300);
    QCOMPARE(source.snapshots, checksBefore + 2);
    QCOMPARE(ends.count(), 1);
}

void MonitoringTest::offClosesTheWatch()
{
    Sleepers server(1);
    CountingSource source;
    // A "Found" entry holds no handle; the alert's auto-off closes the others'.
    Monitor m({{QStringLiteral("TextWhen"), QStringLiteral("1")}},
              entryLine(server.name(), " - Not Found  - Exact Match ") +
                  entryLine(server.name(), " - Found  - Contains "),
              &source);
    m.form->Opt1->click();
    QVERIFY(m.alert() && m.alert()->isVisible());
    QVERIFY(m.form->Opt2->isChecked());
    QCOMPARE(m.form->exitWatch().watchedProcesses(), 0);

    // On again: the check watches the "Not Found" entry; Off by hand closes it.
    const QModelIndexList found =
        m.form->List1->model()->match(m.form->List1->model()->index(0, 0), Qt::DisplayRole,
                                      QStringLiteral(" - Found "), -1, Qt::MatchContains);
    QCOMPARE(found.size(), 1);
    m.form->List1->setCurrentRow(found[0].row());
    m.form->Command5->click();
    QCOMPARE(m.form->List1->count(), 1);
    m.form->Opt1->click();
    QTRY_COMPARE(m.form->exitWatch().watchedProcesses(), 1);
    m.form->Opt2->click();
    QCOMPARE(m.form->exitWatch().watchedProcesses(), 0);
    const int checksBefore = source.snapshots;
    server.end(0);
    QTest::qWait(300);
    QCOMPARE(source.snapshots, checksBefore);
}
