/*
 * Runs the main window in a test home and checks what reaches its history file and its history
 * window. Records come from real monitoring with provoked failures, from direct calls to record(),
 * or from lines written straight into the file. The file is read back through recordsIn() and
 * textsIn(), the window through listed(), which takes the rows from the list's model. A mail
 * failure arrives later than the click that causes it, so the file is read only after a wait. The
 * last tests cover the ways to open the window and the place of its button.
 */
#include "tests/ui/HistoryTest.h"

#include "tests/ui/UiTestSupport.h"

#include "base/Clock.h"
#include "desktop/HistoryFileWriter.h"
#include "desktop/HistoryLog.h"
#include "desktop/HistoryRecord.h"
#include "monitor/Monitor.h"
#include "tests/notify/MailPeers.h"
#include "ui/Form1.h"
#include "ui/HistoryWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace wardkeep;

namespace {

// Anchored at both ends and with a numeric offset required: "2026-12-18T09:14:03+01:00" matches,
// while a time ending in "Z" or carrying milliseconds does not.
const QRegularExpression IsoTime(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)"));

struct Line
{
    QString time;
    QString text;
};

// Cuts at the first blank only. The time holds none, so "2026-12-17T21:00:00+01:00 old 7" gives
// the time and "old 7", blanks in the text included. A line without any blank comes back whole in
// both fields.
Line split(const QString& line)
{
    const qsizetype blank = line.indexOf(u' ');
    return {line.left(blank), line.mid(blank + 1)};
}

// The records of a history file, read as the window reads them.
QStringList recordsIn(const QString& path)
{
    return HistoryRecord::completeLines(readBytes(path));
}

QStringList textsIn(const QString& path)
{
    QStringList texts;
    for (const QString& line : recordsIn(path))
        texts << split(line).text;
    return texts;
}

QString historyFileOf(const TestHome& home)
{
    return QDir(home.stateDir()).filePath(QStringLiteral("wardkeep/history.log"));
}

mode_t modeOf(const QString& path)
{
    struct stat info
    {
    };
    // The mask drops the file type bits, so the result compares directly with 0700 or 0600. A path
    // that cannot be read gives 0, which fails either comparison. lstat() reports on a symbolic
    // link itself, not on its target.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

QStringList listed(const HistoryWindow* window)
{
    // All of it, as scrolling to the end would bring it in.
    QAbstractItemModel* model = window->list()->model();
    // The model may hand out its rows in portions, so rowCount() alone could be too small.
    // Fetching here changes the window's own model: the rows stay loaded after the call.
    while (model->canFetchMore({}))
        model->fetchMore({});
    QStringList items;
    for (int i = 0; i < model->rowCount(); ++i)
        items << model->index(i, 0).data().toString();
    return items;
}

} // namespace

void HistoryTest::alertAndItsFailuresInOrder()
{
    // One alert that fails every way it can: the entry's program cannot be
    // started, the player is not there, the mail server refuses. Then the
    // process comes back and the all-clear's mail fails too.
    ClosedPort closed;
    OwnProcess process;
    TestHome home;
    // The record times are compared to the millisecond further down, although the file keeps whole
    // seconds. That works because this clock moves when the test says so, not by itself.
    SteppedClock clock;
    // Nothing creates the "gone" folder, so starting this program has to fail.
    const QString program = QDir(home.root()).filePath(QStringLiteral("gone/start-it"));
    TestForm form(
        home,
        (process.name() + QStringLiteral(" - Not Found  - Exact Match  - ") + program + "\r\n").toUtf8(),
        [&clock](Form1::Setup& setup) { setup.clock = &clock; });
    form->TextSMTP->setText(QStringLiteral("127.0.0.1:%1").arg(closed.port()));
    form->TextEmailFrom->setText(QStringLiteral("alerts@wardkeep.test"));
    form->TextEmailTo->setText(QStringLiteral("ops@example.test"));
    form->CheckEmail->setChecked(true);
    form->Check2->setChecked(true);
    // Left unticked, monitoring goes on after the alert. The later tick() needs that to notice the
    // process coming back.
    form->CheckOnOff->setChecked(false);
    form->TextWhen->setText(QStringLiteral("1"));
    MessageBoxAnswerer boxes;
    const QDateTime alertTime = clock.now();
    // The first check runs inside this click, which is why alertRaised() can be tested right after
    // it without waiting.
    form->Opt1->click();
    QVERIFY(form->monitor().alertRaised());
    const QString file = historyFileOf(home);
    // The mail's failure comes after the alert, whenever the server says no.
    QTRY_COMPARE(readBytes(file).count("Mail not sent: "), 1);
    // The order matters: the process must run before tick() looks for it, and the clock must have
    // moved so that the all-clear's records carry a later time than the alert's.
    QVERIFY(process.start());
    clock.advance();
    form->monitor().tick();
    // Without this wait the file could be read before its sixth record is there.
    QTRY_COMPARE(readBytes(file).count("Mail not sent: "), 2);

    const QByteArray bytes = readBytes(file);
    const QStringList lines = HistoryRecord::completeLines(bytes);
    // As many line ends as records means that no record spans two lines and no incomplete one was
    // left out of the count.
    QCOMPARE(bytes.count('\n'), lines.size());
    QVERIFY(bytes.endsWith('\n'));
    QCOMPARE(lines.size(), 6);
    const QStringList starts = {
        process.name() + QStringLiteral(" was not found  at "),
        program + QStringLiteral(" could not be started: "),
        QStringLiteral("Sound not played: Cannot start the sound player"),
        QStringLiteral("Mail not sent: The mail server 127.0.0.1:%1").arg(closed.port()),
        process.name() + QStringLiteral(" is running again at "),
        QStringLiteral("Mail not sent: The mail server 127.0.0.1:%1").arg(closed.port()),
    };
    for (int i = 0; i < lines.size(); ++i) {
        const Line line = split(lines[i]);
        QVERIFY2(line.text.startsWith(starts[i]), qPrintable(lines[i]));
        QVERIFY2(IsoTime.match(line.time).hasMatch(), qPrintable(line.time));
        // Records 0 to 3 belong to the alert and carry its time, the mail failure among them
        // although it came in later. Records 4 and 5 were made after clock.advance().
        const QDateTime expected = i < 4 ? alertTime : clock.now();
        QCOMPARE(QDateTime::fromString(line.time, Qt::ISODate).toMSecsSinceEpoch(),
                 expected.toMSecsSinceEpoch());
    }
    // Made for the user alone, as the XDG state folder is.
    QCOMPARE(modeOf(QFileInfo(file).path()), mode_t(0700));
    QCOMPARE(modeOf(file), mode_t(0600));
}

void HistoryTest::tornTailIsLeftOutAndThenDropped()
{
    TestHome home;
    TestForm form(home);
    // Besides giving the window one whole record, this creates the folder and the file that the
    // append below relies on.
    form->history().record(HistoryLog::Priority::Notice, QStringLiteral("first"));
    const QString file = historyFileOf(home);
    {
        // The inner scope closes the file, so the bytes are written out before the window reads
        // them. The missing line end is what makes this record a torn one.
        QFile append(file);
        QVERIFY(append.open(QIODevice::Append));
        append.write("2026-12-18T09:14:03+01:00 nginx was not fou");
    }
    form->showHistory();
    QStringList items = listed(form->historyWindow());
    QCOMPARE(items.size(), 1);
    QVERIFY2(items[0].endsWith(QStringLiteral(" first")), qPrintable(items[0]));
    // Added while the window is open: it shows at once, on top, and the cut
    // record is gone rather than glued to it.
    form->history().record(HistoryLog::Priority::Warning, QStringLiteral("second"));
    items = listed(form->historyWindow());
    QCOMPARE(items.size(), 2);
    QVERIFY2(items[0].endsWith(QStringLiteral(" second")), qPrintable(items[0]));
    QCOMPARE(textsIn(file), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    // Two line ends for two records: the torn text was removed, not merely finished with a line
    // end of its own.
    QCOMPARE(readBytes(file).count('\n'), 2);
}

void HistoryTest::windowListsNewestFirst()
{
    TestHome home;
    TestForm form(home);
    const QString file = historyFileOf(home);
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    const QStringList oldest = {QStringLiteral("2026-12-17T21:00:00+01:00 one"),
                                QStringLiteral("2026-12-17T21:01:00+01:00 two")};
    const QStringList newest = {QStringLiteral("2026-12-17T21:02:00+01:00 three"),
                                QStringLiteral("2026-12-17T21:03:00+01:00 four")};
    // The rotated file takes the older pair and the current file the newer one, so the expected
    // order can only come out if the window reads both and puts the current file first.
    for (const auto& [path, lines] :
         {std::pair{HistoryFileWriter::rotatedPath(file), oldest}, std::pair{file, newest}}) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write((lines.join(u'\n') + u'\n').toUtf8());
    }
    form->showHistory();
    QCOMPARE(form->historyWindow()->windowTitle(), QStringLiteral("History"));
    // Each file is turned round as well: four, three, then two, one.
    QCOMPARE(listed(form->historyWindow()), (QStringList{newest[1], newest[0], oldest[1], oldest[0]}));
}

void HistoryTest::newRecordKeepsWhatTheUserReads()
{
    TestHome home;
    TestForm form(home);
    const QString file = historyFileOf(home);
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Enough rows to scroll well away from the top. They all carry the same time, so their
        // order rests on their place in the file.
        for (int i = 0; i < 300; ++i)
            out.write(QStringLiteral("2026-12-17T21:00:00+01:00 old %1\n").arg(i).toUtf8());
    }
    form->showHistory();
    QListView* list = form->historyWindow()->list();
    // indexAt() and the scroll bar's range depend on the laid-out view, so the list has to be on
    // screen first.
    QVERIFY(QTest::qWaitForWindowExposed(list));
    // Reads whichever row lies under the viewport's top left corner at the moment of the call, so
    // it follows both scrolling and inserted rows.
    const auto topText = [list] { return list->indexAt(QPoint(0, 0)).data().toString(); };

    // At the top, a new record shows at once above the rest.
    form->history().record(HistoryLog::Priority::Warning, QStringLiteral("new at the top"));
    QVERIFY2(topText().endsWith(QStringLiteral(" new at the top")), qPrintable(topText()));

    // Scrolled down to older records, with one of them clicked: neither
    // moves when further records come in above.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    const QString reading = topText();
    QVERIFY(reading.contains(QStringLiteral(" old ")));
    // A row halfway down is in view and differs from the top one. The plain QModelIndex is used
    // only until new records come in. From then on its row number may be stale, so the test
    // compares the text kept in "selected".
    const QModelIndex clicked = list->indexAt(QPoint(5, list->viewport()->height() / 2));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(clicked).center());
    const QString selected = clicked.data().toString();
    QCOMPARE(list->currentIndex().data().toString(), selected);
    for (int i = 0; i < 3; ++i)
        form->history().record(HistoryLog::Priority::Warning, QStringLiteral("newer %1").arg(i));
    QCOMPARE(topText(), reading);
    QCOMPARE(list->currentIndex().data().toString(), selected);
    QCOMPARE(list->selectionModel()->selectedIndexes().size(), 1);
    // The three new records fill rows 0 to 2, the last one first, which puts "new at the top" in
    // row 3.
    QVERIFY(list->model()->index(0, 0).data().toString().endsWith(QStringLiteral(" newer 2")));
    QVERIFY(list->model()->index(3, 0).data().toString().endsWith(QStringLiteral(" new at the top")));
    // 300 old records, one added at the top and three while scrolled down.
    QCOMPARE(listed(form->historyWindow()).size(), 304);
}

// Apart from "button", each value is the object name by which the test finds the widget that gets
// the key.
void HistoryTest::buttonAndCtrlHOpenIt_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the button") << "button";
    QTest::newRow("Ctrl+H in Minutes to Wait") << "TextWhen";
    QTest::newRow("Ctrl+H in the process name box") << "TextUrls";
    QTest::newRow("Ctrl+H on the watch list") << "List1";
    QTest::newRow("Ctrl+H on a check box") << "Check2";
}

void HistoryTest::buttonAndCtrlHOpenIt()
{
    QFETCH(QString, how);
    TestHome home;
    TestForm form(home);
    form->history().record(HistoryLog::Priority::Warning, QStringLiteral("nginx was not found"));
    form->activateWindow();
    // Focus and key shortcuts work within the active window, so the key must not be sent earlier.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    const QString minutes = form->TextWhen->text();
    if (how == QLatin1String("button")) {
        QTest::mouseClick(form->CommandHistory, Qt::LeftButton);
    } else {
        auto* target = form->findChild<QWidget*>(how);
        // Stops the row if no widget bears that object name, before the pointer is used.
        QVERIFY(target);
        target->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(target, Qt::Key_H, Qt::ControlModifier);
    }
    QVERIFY(form->historyWindow());
    QVERIFY(form->historyWindow()->isVisible());
    QCOMPARE(listed(form->historyWindow()).size(), 1);
    QVERIFY(listed(form->historyWindow())[0].endsWith(QStringLiteral(" nginx was not found")));
    // The key opened the history and did nothing else.
    QCOMPARE(form->TextWhen->text(), minutes);
}

void HistoryTest::buttonSitsInFreeRoomOfFrame2()
{
    TestHome home;
    TestForm form(home);
    QPushButton* button = form->CommandHistory;
    // Has to hold for the geometry checks below to mean anything: a widget's geometry is given in
    // its parent's coordinates.
    QCOMPARE(button->parentWidget(), form->Frame2);
    QCOMPARE(button->text(), QStringLiteral("History"));
    QVERIFY(form->Frame2->contentsRect().contains(button->geometry()));
    // Direct children only, as deeper ones have geometries relative to some other widget and could
    // not be compared with the button's.
    for (QWidget* other : form->Frame2->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other != button)
            QVERIFY2(!other->geometry().intersects(button->geometry()), qPrintable(other->objectName()));
    }
    // Its caption is not cut off.
    QVERIFY(button->fontMetrics().horizontalAdvance(button->text()) < button->width() - 8);
}
