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
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace wardkeep;

namespace {

const QRegularExpression IsoTime(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)"));

struct Line
{
    QString time;
    QString text;
};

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
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

ino_t inodeOf(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A record the killed writer wrote whole: its number twice, its filler complete.
bool isWholeKillRecord(const QString& line, qsizetype length)
{
    const QStringList parts = line.split(u' ');
    return parts.size() == 6 && IsoTime.match(parts[0]).hasMatch() && parts[1] == QLatin1String("record") &&
           parts[4] == QLatin1String("end") && parts[2] == parts[5] && parts[3].size() == length &&
           parts[3].count(u'x') == length;
}

QStringList listed(const HistoryWindow* window)
{
    QStringList items;
    for (int i = 0; i < window->list()->count(); ++i)
        items << window->list()->item(i)->text();
    return items;
}

} // namespace

int HistoryTest::writerChild(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    HistoryFileWriter writer(QString::fromLocal8Bit(argv[2]));
    // Made once and only numbered afresh, so the writer spends its time in
    // write(2), where a kill can cut a record short.
    const QString number(9, u'0');
    QByteArray line =
        HistoryRecord(QDateTime::currentDateTime(),
                      QStringLiteral("record %1 %2 end %1").arg(number, QString(std::atoi(argv[3]), u'x')))
            .line();
    const qsizetype first = line.indexOf(" record ") + 8;
    const qsizetype last = line.lastIndexOf(" end ") + 5;
    for (qint64 n = 0;; ++n) {
        const QByteArray digits = QByteArray::number(n).rightJustified(9, '0');
        line.replace(first, 9, digits);
        line.replace(last, 9, digits);
        if (writer.append(line))
            return 1;
    }
}

void HistoryTest::recordIsOneTimedLine_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("line");
    const QDateTime summer(QDate(2026, 7, 1), QTime(9, 14, 3), QTimeZone("Europe/Berlin"));
    const QDateTime newfoundland(QDate(2026, 1, 2), QTime(23, 5, 0), QTimeZone("America/St_Johns"));
    const QDateTime utc(QDate(2026, 12, 18), QTime(0, 0, 59), QTimeZone::utc());
    QTest::newRow("plain text, summer time")
        << summer << "nginx was not found  at 01/07/2026"
        << QByteArray("2026-07-01T09:14:03+02:00 nginx was not found  at "
                      "01/07/2026\n");
    QTest::newRow("a half-hour offset west")
        << newfoundland << "x" << QByteArray("2026-01-02T23:05:00-03:30 x\n");
    QTest::newRow("UTC") << utc << "x" << QByteArray("2026-12-18T00:00:59+00:00 x\n");
    QTest::newRow("a forged record after LF")
        << utc << "reply\n2026-12-18T00:00:00+00:00 nginx is running again"
        << QByteArray("2026-12-18T00:00:59+00:00 reply 2026-12-18T00:00:00+00:00 nginx is running again\n");
    QTest::newRow("CR LF, CR and tab")
        << utc << "a\r\nb\rc\td" << QByteArray("2026-12-18T00:00:59+00:00 a  b c d\n");
    QTest::newRow("Unicode line and paragraph separators")
        << utc << QStringLiteral("a\u2028b\u2029c") << QByteArray("2026-12-18T00:00:59+00:00 a b c\n");
    QTest::newRow("escape, NUL, DEL and NEL")
        << utc << QString::fromUtf8("\x1b[31mred\0x\x7f\xc2\x85!", 14)
        << QByteArray(
               "2026-12-18T00:00:59+00:00 \xef\xbf\xbd[31mred\xef\xbf\xbdx\xef\xbf\xbd\xef\xbf\xbd!\n");
    QTest::newRow("letters of any script stay")
        << utc << QStringLiteral("Jürgen’s 服务 stopped")
        << QByteArray("2026-12-18T00:00:59+00:00 J\xc3\xbcrgen\xe2\x80\x99s "
                      "\xe6\x9c\x8d\xe5\x8a\xa1 stopped\n");
}

void HistoryTest::recordIsOneTimedLine()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, text);
    QFETCH(QByteArray, line);
    const QByteArray written = HistoryRecord(when, text).line();
    QCOMPARE(written, line);
    // Read back, it is one record whose time is the very moment it was made.
    const QStringList read = HistoryRecord::completeLines(written);
    QCOMPARE(read.size(), 1);
    const QDateTime back = QDateTime::fromString(split(read[0]).time, Qt::ISODate);
    QCOMPARE(back.toMSecsSinceEpoch(), when.toMSecsSinceEpoch());
}

void HistoryTest::alertAndItsFailuresInOrder()
{
    // One alert that fails every way it can: the entry's program cannot be
    // started, the player is not there, the mail server refuses. Then the
    // process comes back and the all-clear's mail fails too.
    ClosedPort closed;
    OwnProcess process;
    TestHome home;
    SteppedClock clock;
    const QString program = QDir(home.root()).filePath(QStringLiteral("gone/start-it"));
    TestForm form(
        home,
        (process.name() + QStringLiteral(" - Not Found  - Exact Match  - ") + program + "\r\n").toUtf8(),
        [&clock](Form1::Setup& setup) {
            setup.clock = &clock;
            setup.mailFailurePause = std::chrono::milliseconds(1);
        });
    form->TextSMTP->setText(QStringLiteral("127.0.0.1:%1").arg(closed.port()));
    form->TextEmailFrom->setText(QStringLiteral("alerts@wardkeep.test"));
    form->TextEmailTo->setText(QStringLiteral("ops@example.test"));
    form->CheckEmail->setChecked(true);
    form->Check2->setChecked(true);
    form->CheckOnOff->setChecked(false);
    form->TextWhen->setText(QStringLiteral("1"));
    MessageBoxAnswerer boxes;
    const QDateTime alertTime = clock.now();
    form->Opt1->click();
    QVERIFY(form->monitor().alertRaised());
    QVERIFY(process.start());
    clock.advance();
    form->monitor().tick();

    const QString file = historyFileOf(home);
    const QByteArray bytes = readBytes(file);
    const QStringList lines = HistoryRecord::completeLines(bytes);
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
        const QDateTime expected = i < 4 ? alertTime : clock.now();
        QCOMPARE(QDateTime::fromString(line.time, Qt::ISODate).toMSecsSinceEpoch(),
                 expected.toMSecsSinceEpoch());
    }
    // Made for the user alone, as the XDG state folder is.
    QCOMPARE(modeOf(QFileInfo(file).path()), mode_t(0700));
    QCOMPARE(modeOf(file), mode_t(0600));
}

void HistoryTest::rotationKeepsTheNewestWithinTheBound()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.log"));
    const QString older = HistoryFileWriter::rotatedPath(path);
    constexpr qint64 Bound = 300;
    HistoryFileWriter writer(path, Bound);
    QStringList written;
    for (int i = 1; i <= 40; ++i) {
        // Records of uneven length, and one longer than the bound itself.
        const QString text = QStringLiteral("record %1 ").arg(i) + QString(i == 20 ? 400 : i % 7 * 10, u'y');
        const QByteArray line = HistoryRecord(QDateTime::currentDateTime(), text).line();
        QCOMPARE(writer.append(line), std::nullopt);
        written << text;
        QVERIFY(QFileInfo(path).size() <= qMax(Bound, qint64(line.size())));
        QVERIFY(QFileInfo(older).size() <= Bound || textsIn(older).contains(written[19]));
        // The two files hold the newest records, with no gap between them.
        const QStringList kept = textsIn(older) + textsIn(path);
        QCOMPARE(kept, written.mid(written.size() - kept.size()));
        QVERIFY(kept.size() >= qMin(i, 2));
    }
    // The older file was replaced as the newer one filled up.
    QVERIFY(QFileInfo(older).size() > Bound / 2);
    QVERIFY(!textsIn(older).contains(written.first()));
}

void HistoryTest::killedWriterLeavesOnlyWholeLines()
{
    // Records of 256 KiB: a kill mostly finds the writer inside write(2),
    // which the kernel may end short, between two pages.
    constexpr int Length = 256 * 1024;
    // About half the kills cut a record short.
    constexpr int Rounds = 8;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.log"));
    const QString older = HistoryFileWriter::rotatedPath(path);
    int tornTails = 0;
    for (int round = 0; round < Rounds; ++round) {
        const ino_t turnedOver = inodeOf(older);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--history-writer"), path, QString::number(Length)});
        QVERIFY(child.waitForStarted());
        // Killed once it has turned the file over in this round. Seen once is
        // enough: QTRY looks again after its wait, and by then a second turn
        // may have given the older file the freed inode number back.
        bool turned = false;
        QTRY_VERIFY_WITH_TIMEOUT(turned = turned || inodeOf(older) != turnedOver, 30000);
        QCOMPARE(::kill(pid_t(child.processId()), SIGKILL), 0);
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        for (const QString& file : {older, path}) {
            const QByteArray bytes = readBytes(file);
            const QStringList lines = HistoryRecord::completeLines(bytes);
            // Every line with its LF is whole; one without is left out.
            QCOMPARE(lines.size(), bytes.count('\n'));
            for (const QString& line : lines)
                QVERIFY2(isWholeKillRecord(line, Length), qPrintable(line.left(80)));
            if (!bytes.isEmpty() && !bytes.endsWith('\n'))
                ++tornTails;
        }
    }
    qInfo("%d torn tails after %d kills", tornTails, Rounds);
    // The next record starts a line of its own.
    QCOMPARE(HistoryFileWriter(path).append(
                 HistoryRecord(QDateTime::currentDateTime(),
                               QStringLiteral("record 1 ") + QString(Length, u'x') + QStringLiteral(" end 1"))
                     .line()),
             std::nullopt);
    const QByteArray bytes = readBytes(path);
    QVERIFY(bytes.endsWith('\n'));
    const QStringList lines = HistoryRecord::completeLines(bytes);
    QCOMPARE(lines.size(), bytes.count('\n'));
    for (const QString& line : lines)
        QVERIFY2(isWholeKillRecord(line, Length), qPrintable(line.left(80)));
}

void HistoryTest::tornTailIsLeftOutAndThenDropped()
{
    TestHome home;
    TestForm form(home);
    form->history().record(HistoryLog::Priority::Notice, QStringLiteral("first"));
    const QString file = historyFileOf(home);
    {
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
    QCOMPARE(readBytes(file).count('\n'), 2);
}

void HistoryTest::pathThatIsNoFileIsLeftAlone_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("a link to a file elsewhere") << "link";
    QTest::newRow("a named pipe") << "fifo";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a file where the state folder goes") << "state";
}

void HistoryTest::pathThatIsNoFileIsLeftAlone()
{
    QFETCH(QString, what);
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state"));
    const QString path = state + QStringLiteral("/wardkeep/history.log");
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.txt"));
    QVERIFY(QDir().mkpath(what == QLatin1String("state") ? dir.path() : QFileInfo(path).path()));
    {
        QFile keep(elsewhere);
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.write("keep\n");
    }
    if (what == QLatin1String("link"))
        QVERIFY(QFile::link(elsewhere, path));
    else if (what == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (what == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else
        QVERIFY(QFile::copy(elsewhere, state));

    const std::optional<QString> problem = HistoryFileWriter(path).append(
        HistoryRecord(QDateTime::currentDateTime(), QStringLiteral("x")).line());
    QVERIFY(problem);
    QVERIFY2(problem->contains(what == QLatin1String("state") ? state : path), qPrintable(*problem));
    QCOMPARE(readBytes(elsewhere), QByteArray("keep\n"));
    // The program goes on: the record is still told (to the system log, and
    // to an open window, which finds the file as it is).
    SteppedClock clock;
    HistoryLog log(path, clock);
    QSignalSpy recorded(&log, &HistoryLog::recorded);
    log.record(HistoryLog::Priority::Warning, QStringLiteral("nginx was not found"));
    log.record(HistoryLog::Priority::Warning, QStringLiteral("nginx was not found"));
    QCOMPARE(recorded.count(), 2);
    QCOMPARE(readBytes(elsewhere), QByteArray("keep\n"));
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
    for (const auto& [path, lines] :
         {std::pair{HistoryFileWriter::rotatedPath(file), oldest}, std::pair{file, newest}}) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write((lines.join(u'\n') + u'\n').toUtf8());
    }
    form->showHistory();
    QCOMPARE(form->historyWindow()->windowTitle(), QStringLiteral("History"));
    QCOMPARE(listed(form->historyWindow()), (QStringList{newest[1], newest[0], oldest[1], oldest[0]}));
}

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
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    const QString minutes = form->TextWhen->text();
    if (how == QLatin1String("button")) {
        QTest::mouseClick(form->CommandHistory, Qt::LeftButton);
    } else {
        auto* target = form->findChild<QWidget*>(how);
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
    QCOMPARE(button->parentWidget(), form->Frame2);
    QCOMPARE(button->text(), QStringLiteral("History"));
    QVERIFY(form->Frame2->contentsRect().contains(button->geometry()));
    for (QWidget* other : form->Frame2->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other != button)
            QVERIFY2(!other->geometry().intersects(button->geometry()), qPrintable(other->objectName()));
    }
    // Its caption is not cut off.
    QVERIFY(button->fontMetrics().horizontalAdvance(button->text()) < button->width() - 8);
}
