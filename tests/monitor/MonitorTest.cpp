#include "tests/monitor/MonitorTest.h"

#include "tests/monitor/MonitorTestSupport.h"

#include "engine/ProcessExitWatch.h"
#include "notify/AlertSound.h"

#include <wardkeep_config.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace wardkeep;

void MonitorTest::initTestCase()
{
    // The player's sound goes to a file: there is no sound card here.
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE",
            QFile::encodeName(QDir::temp().filePath(QStringLiteral("wk-monitor-sound.raw"))));
}

void MonitorTest::checksEveryNthTick()
{
    Watching m({});
    // On counts one at once; with N = 5 the fourth timed tick checks, then every fifth.
    m->switchOn();
    QVERIFY(m->timer()->isActive());
    QCOMPARE(m->timer()->interval(), 59999);
    // Any other kind of timer this long runs in whole seconds, every 60 s.
    QCOMPARE(m->timer()->timerType(), Qt::PreciseTimer);
    QCOMPARE(m->minutesElapsed(), qint16(1));
    QString checks;
    for (int i = 0; i < 14; ++i) {
        m.tick();
        checks += m.checked() ? u'C' : u'.';
    }
    QCOMPARE(checks, QStringLiteral("...C....C....C"));

    // Off at a count of 3 keeps the count; On later counts 4 and the next tick checks.
    m.tick();
    m.tick();
    m.tick();
    m->switchOff();
    QVERIFY(!m->timer()->isActive());
    QCOMPARE(m->minutesElapsed(), qint16(3));
    m.clock.advance();
    m->switchOn();
    QVERIFY(!m.checked());
    QCOMPARE(m->minutesElapsed(), qint16(4));
    m.tick();
    QVERIFY(m.checked());

    // N = 1: On checks at once.
    m->switchOff();
    m.choose({QStringLiteral("1")});
    m.clock.advance();
    m->switchOn();
    QVERIFY(m.checked());
    QCOMPARE(m->minutesElapsed(), qint16(0));
}

void MonitorTest::countOverflowFailsAtStep8()
{
    // Beyond 16 bits no interval can be read, so no tick ever checks and the
    // count only grows, until it can grow no more.
    Watching m({}, {QStringLiteral("40000")});
    for (int i = 0; i < 32767; ++i)
        m.tick();
    QCOMPARE(m->minutesElapsed(), qint16(32767));
    QCOMPARE(m.failures.size(), 32767);
    QCOMPARE(m.failures.last().step, 14);
    m.tick();
    QCOMPARE(m.failures.size(), 32768);
    QCOMPARE(m.failures.last().step, 8);
    QCOMPARE(m->minutesElapsed(), qint16(32767));
    QVERIFY(m.checks.isEmpty());
}

void MonitorTest::aTickDueDuringATickIsSkipped()
{
    Watching m({}, {QStringLiteral("x")});
    qint16 countInside = -1;
    // Falls due while the tick waits for the user to read its message.
    QObject::connect(&m.monitor(), &Monitor::intervalNotNumeric, [&] {
        m->tick();
        countInside = m->minutesElapsed();
    });
    m.tick();
    QCOMPARE(countInside, qint16(1));
    QCOMPARE(m->minutesElapsed(), qint16(1));
    QCOMPARE(m.messages.size(), 1);
    QCOMPARE(m.messages[0], QStringLiteral("Mintues to wait should be a numeric value"));
}

void MonitorTest::alertWithEveryOptionClear()
{
    Options options{QStringLiteral("2")};
    options.switchOff = false;
    Watching m({entry(ownName(), " - Found  - Contains ")}, options);
    installPlayer(m.programDir());
    const std::set<qint64> playersBefore = runningPlayers(m.programDir());
    m->switchOn();
    QVERIFY(!m.alert());
    m.tick();
    QVERIFY(m.alert() && m.alert()->isVisible());
    QVERIFY(m->isOn() && m->timer()->isActive());
    QCOMPARE(m->minutesElapsed(), qint16(0));
    QCOMPARE(runningPlayers(m.programDir()), playersBefore);
    QVERIFY(m.mails.isEmpty());
    // The next check comes N ticks later.
    m.tick();
    QVERIFY(!m.checked());
    m.tick();
    QVERIFY(m.checked());
}

void MonitorTest::alertTextsAndOneWindow()
{
    Options options{QStringLiteral("1")};
    options.switchOff = false;
    Watching m({entry(ownName().toUpper(), " - Found  - Exact Match ")}, options);
    m->switchOn();
    Form2* first = m.alert();
    QVERIFY(first);
    QCOMPARE(first->LabelQQQQ->text(),
             ownName() + QStringLiteral(" was found  at ") + dateTimeText(m.clock.now()));
    QVERIFY(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(first->windowTitle(), QStringLiteral("Sentrel 2.1 - " WARDKEEP_WEB_DOMAIN));
    QVERIFY(first->LabelQQQQ->font().bold());
    QCOMPARE(first->LabelQQQQ->font().pointSize(), 12);

    // A second alert, with the window still open, replaces the text in the
    // same window: the found entry was removed, a missing one added.
    m.setList({entry(Missing, " - Not Found  - Exact Match ")});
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

void MonitorTest::okThenANewAlertMakesAFreshCentredWindow()
{
    Options options{QStringLiteral("1")};
    options.switchOff = false;
    Watching m({entry(ownName(), " - Found  - Exact Match ")}, options);
    m->switchOn();
    QPointer<Form2> first = m.alert();
    QVERIFY(first);
    // Centred up to the few pixels of a frame the window manager adds once it is shown.
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY((first->frameGeometry().center() - centre).manhattanLength() <= 8);
    first->move(10, 10);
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

void MonitorTest::programOfTheEntryIsToldOnTheSecondLine()
{
    QTemporaryDir scripts;
    const QString marker = scripts.filePath(QStringLiteral("marker"));
    const QString startable = markerProgram(scripts.path(), marker);
    // A file that is no program.
    const QString notes = scripts.filePath(QStringLiteral("notes.txt"));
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
        Watching m({entry(Missing, " - Not Found  - Exact Match ", c.program)}, {QStringLiteral("1")});
        m->switchOn();
        QVERIFY2(m.failures.isEmpty(), qPrintable(m.failures.value(0).description));
        QVERIFY(m->alertRaised());
        QVERIFY(m.alert() && m.alert()->isVisible());
        const QString when = dateTimeText(m.clock.now());
        QCOMPARE(m.alert()->LabelQQQQ->text(), Missing + QStringLiteral(" was not found  at ") + when +
                                                   u'\n' + c.secondLine +
                                                   (c.program == startable ? when : QString()));
        // Told as any alert: monitoring is off, the count starts afresh.
        QVERIFY(!m->isOn() && !m->timer()->isActive());
        QCOMPARE(m.switchedOff, 1);
        QCOMPARE(m->minutesElapsed(), qint16(0));
        if (c.program == startable)
            QTRY_VERIFY(QFile::exists(marker));
    }
}

void MonitorTest::alertWindowGrowsForTheSecondLine()
{
    Watching m({entry(Missing, " - Not Found  - Exact Match ",
                      QStringLiteral("/nonexistent/a-rather-long/path/to/the/restart-helper --now"))},
               {QStringLiteral("1")});
    Watching one({entry(Missing, " - Not Found  - Exact Match ")}, {QStringLiteral("1")});
    m->switchOn();
    one->switchOn();
    QVERIFY(m.alert() && one.alert());
    QLabel* label = m.alert()->LabelQQQQ;
    // Every line shows, and the OK button stays below the text.
    QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(label->text()));
    QVERIFY(m.alert()->Command1->geometry().top() >= label->geometry().bottom());
    QVERIFY(m.alert()->height() > one.alert()->height());
    QVERIFY(m.alert()->height() <= 3 * one.alert()->height());
    QCOMPARE(m.alert()->width(), one.alert()->width());
}

void MonitorTest::allClearOnceWhenTheEntryNoLongerHolds()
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
        Options options{QStringLiteral("1")};
        options.switchOff = false;
        Watching m({entry(process.name().toUpper(), c.tags)}, options);
        const auto flip = [&](bool running) {
            if (running)
                QVERIFY(process.start());
            else
                process.stop();
        };
        flip(c.runningAtTheAlert);
        m->switchOn();
        QVERIFY(m->alertRaised());
        QPointer<Form2> window = m.alert();
        QVERIFY(window);
        const QString name = process.name().toLower();

        for (int cycle = 0; cycle < 2; ++cycle) {
            flip(!c.runningAtTheAlert);
            m.tick();
            QVERIFY(!m->alertRaised());
            const QString allClear = name + QString::fromLatin1(c.allClear) + dateTimeText(m.clock.now());
            QCOMPARE(window->LabelQQQQ->text(), allClear);
            QCOMPARE(m.history.last(), allClear);
            // Once: later checks that find it so again say nothing more.
            m.tick();
            m.tick();
            QCOMPARE(window->LabelQQQQ->text(), allClear);
            // The next alert starts the cycle again.
            flip(c.runningAtTheAlert);
            m.tick();
            QVERIFY(m->alertRaised());
            QVERIFY(window->LabelQQQQ->text().startsWith(name + QStringLiteral(" was ")));
        }
        QVERIFY(m.failures.isEmpty() && m.messages.isEmpty());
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

void MonitorTest::noAllClearWhenNothingWatchesTheEntry()
{
    // Auto-off: monitoring ended with the alert; the process back at the
    // next "On" gives no all-clear.
    {
        OwnProcess process;
        Watching m({entry(process.name(), " - Not Found  - Exact Match ")}, {QStringLiteral("1")});
        m->switchOn();
        QVERIFY(!m->isOn());
        const QString alert = m.alert()->LabelQQQQ->text();
        QVERIFY(process.start());
        m.clock.advance();
        m->switchOn();
        QVERIFY(m.checked() && !m->alertRaised());
        QCOMPARE(m.alert()->LabelQQQQ->text(), alert);
    }
    // The entry removed from the list: nothing is checked for it any more, so
    // nothing is told, though the pass finds no alert.
    {
        Options options{QStringLiteral("1")};
        options.switchOff = false;
        Watching m({entry(Missing, " - Not Found  - Exact Match ")}, options);
        m->switchOn();
        const QString alert = m.alert()->LabelQQQQ->text();
        m.setList({});
        m.tick();
        QVERIFY(m.checked() && !m->alertRaised());
        QCOMPARE(m.alert()->LabelQQQQ->text(), alert);
    }
}

void MonitorTest::playerThatCannotPlayIsToldOnceInTheAlertWindow()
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
        Watching m({entry(ownName(), " - Found  - Exact Match ")});
        installPlayer(m.programDir());
        Options options{QStringLiteral("1")};
        options.switchOff = false;
        options.sound = true;
        options.replay = true;
        options.soundFile =
            QDir(m.programDir())
                .filePath(c.soundExists ? QStringLiteral("ding.wav") : QStringLiteral("gone.wav"));
        m.choose(options);
        QSignalSpy failures(&m.dispatcher().sound(), &AlertSound::failed);
        m->switchOn();
        Form2* window = m.alert();
        QVERIFY(window);
        const QString alert = ownName() + QStringLiteral(" was found  at ") + dateTimeText(m.clock.now());
        // The alert's own player and two replays have failed by now.
        QTRY_VERIFY_WITH_TIMEOUT(failures.count() >= 3, 15000);
        const QString line = failures.first().first().toString();
        QVERIFY2(line.startsWith(QStringLiteral("whx3: cannot play \"") + options.soundFile),
                 qPrintable(line));
        QVERIFY2(line.contains(QString::fromLatin1(c.says)), qPrintable(line));
        QCOMPARE(window->LabelQQQQ->text(), alert + u'\n' + line);
        QVERIFY(m.failures.isEmpty());
        // A new alert may tell it again, once.
        const int before = int(failures.count());
        m.tick();
        QTRY_VERIFY_WITH_TIMEOUT(failures.count() >= before + 2, 15000);
        QCOMPARE(window->LabelQQQQ->text(),
                 ownName() + QStringLiteral(" was found  at ") + dateTimeText(m.clock.now()) + u'\n' + line);
    }
}

void MonitorTest::playerThatCannotStartIsToldInTheAlert()
{
    // No player in the program directory: the sound is one way of telling,
    // and its failure must not keep the window, or the mail, from the user.
    QTemporaryDir scripts;
    const QString marker = scripts.filePath(QStringLiteral("marker"));
    Options options{QStringLiteral("1")};
    options.switchOff = false;
    options.sound = true;
    options.mail = true;
    Watching m({entry(Missing, " - Not Found  - Exact Match ", markerProgram(scripts.path(), marker))},
               options);
    m->switchOn();
    QTRY_VERIFY(QFile::exists(marker));
    QTRY_VERIFY(m.alert());
    const QString text = m.alert()->LabelQQQQ->text();
    QVERIFY2(text.startsWith(Missing + QStringLiteral(" was not found  at ")), qPrintable(text));
    QVERIFY2(text.contains(QDir(m.programDir()).filePath(QStringLiteral("whx3"))), qPrintable(text));
    QCOMPARE(text.count(QStringLiteral("whx3")), 1);
    QCOMPARE(m.mails.size(), 1);
    QVERIFY(m.failures.isEmpty());
    QCOMPARE(m->minutesElapsed(), qint16(0));
}

void MonitorTest::replayStartsThePlayerWhileTheWindowLives()
{
    Watching m({entry(ownName(), " - Found  - Exact Match ")});
    installPlayer(m.programDir());
    Options options{QStringLiteral("1")};
    options.replay = true;
    m.choose(options);
    m->switchOn();
    Form2* alert = m.alert();
    QVERIFY(alert);
    // "Play .Wav File" is clear: nothing sounds at the alert itself.
    QVERIFY(runningPlayers(m.programDir()).empty());

    QSignalSpy replays(alert->Timer1, &QTimer::timeout);
    std::set<qint64> started;
    QDeadlineTimer deadline(15000);
    while (replays.count() < 2 && !deadline.hasExpired()) {
        QTest::qWait(20);
        const std::set<qint64> now = runningPlayers(m.programDir());
        started.insert(now.begin(), now.end());
    }
    QCOMPARE(replays.count(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(started.size() >= 1, 100);
    QVERIFY2(started.size() <= 2, "one player per replay at most");

    // Closing the window ends the replay at once.
    QPointer<Form2> closing = alert;
    alert->close();
    QTRY_VERIFY(!closing);
    QTRY_VERIFY_WITH_TIMEOUT(runningPlayers(m.programDir()).empty(), 10000);
    QTest::qWait(2500);
    QVERIFY(runningPlayers(m.programDir()).empty());
}

// "Play Continuously" with a sound longer than the replay's two seconds:
// the player sounding is let play to its end, and only then does the sound
// start again. Never two players at once.
void MonitorTest::replayNeverLayersPlayers()
{
    // Four seconds of silence, 8 kHz mono 16-bit.
    constexpr quint32 Rate = 8000;
    constexpr quint32 DataSize = Rate * 2 * 4;
    QByteArray wav;
    const auto put32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    wav += "RIFF";
    put32(36 + DataSize);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(1);
    put32(Rate);
    put32(Rate * 2);
    put16(2);
    put16(16);
    wav += "data";
    put32(DataSize);
    wav += QByteArray(DataSize, '\0');
    QTemporaryDir sounds;
    const QString sound = QDir(sounds.path()).filePath(QStringLiteral("long.wav"));
    {
        QFile file(sound);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(wav), qint64(wav.size()));
    }
    Options options{QStringLiteral("1"), false};
    options.sound = true;
    options.replay = true;
    options.soundFile = sound;
    Watching m({entry(ownName(), " - Found  - Exact Match ")}, options);
    installPlayer(m.programDir());
    m->switchOn();
    QVERIFY(m.alert());

    // Through the first sound's end and the replay after it.
    std::set<qint64> started;
    size_t most = 0;
    QDeadlineTimer deadline(7000);
    while (!deadline.hasExpired()) {
        QTest::qWait(20);
        const std::set<qint64> now = runningPlayers(m.programDir());
        most = std::max(most, now.size());
        started.insert(now.begin(), now.end());
    }
    QCOMPARE(most, size_t(1));
    QVERIFY2(started.size() >= 2, "the sound starts again once it has ended");
    m.alert()->close();
}

void MonitorTest::theAlertWindowIsMadeAheadAndUpBeforeTheRest()
{
    // N = 5: On only counts, and the window for the alert is made meanwhile.
    Options options{QStringLiteral("5"), false};
    options.sound = true;
    options.mail = true;
    Watching m({entry(Missing, " - Not Found  - Exact Match ")}, options);
    const auto hiddenAlerts = [] {
        QList<QWidget*> found;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("Form2") && !w->isVisible())
                found.append(w);
        }
        return found;
    };
    const QList<QWidget*> before = hiddenAlerts();
    m->switchOn();
    QTRY_COMPARE(hiddenAlerts().size(), before.size() + 1);
    QWidget* made = nullptr;
    for (QWidget* w : hiddenAlerts()) {
        if (!before.contains(w))
            made = w;
    }
    QVERIFY(made && made->testAttribute(Qt::WA_WState_Created));
    QVERIFY(!m.alert());

    // At the alert that window comes up, before the player is started (it
    // cannot be: none is installed) and before the mail goes out.
    QString shownAtTheMail;
    m.sendMail = [&](const QString&) {
        shownAtTheMail = m.alert() && m.alert()->isVisible() ? m.alertText() : QString();
    };
    for (int i = 0; i < 4; ++i)
        m.tick();
    QCOMPARE(m.alert(), made);
    QVERIFY(m.alert()->isVisible());
    QVERIFY2(shownAtTheMail.startsWith(Missing + QStringLiteral(" was not found  at ")),
             qPrintable(shownAtTheMail));
    QVERIFY2(m.alertText().contains(QStringLiteral("whx3")), qPrintable(m.alertText()));

    // Closed, the next is made ahead again.
    QPointer<Form2> closing = m.alert();
    closing->close();
    QTRY_VERIFY(!closing);
    QTRY_COMPARE(hiddenAlerts().size(), before.size() + 1);
}
