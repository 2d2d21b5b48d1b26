#include "tests/desktop/HistoryLogTest.h"

#include "desktop/HistoryFileWriter.h"
#include "desktop/HistoryLog.h"
#include "desktop/HistoryRecord.h"
#include "tests/support/FileBytes.h"
#include "tests/support/SteppedClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

} // namespace

int HistoryLogTest::writerChild(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const qint64 bound = argc >= 6 ? std::atoll(argv[4]) : HistoryFileWriter::DefaultBound;
    const qint64 count = argc >= 6 ? std::atoll(argv[5]) : -1;
    HistoryFileWriter writer(QString::fromLocal8Bit(argv[2]), bound);
    // Made once and only numbered afresh, so the writer spends its time in
    // write(2), where a kill can cut a record short.
    const QString number(9, u'0');
    QByteArray line =
        HistoryRecord(QDateTime::currentDateTime(),
                      QStringLiteral("record %1 %2 end %1").arg(number, QString(std::atoi(argv[3]), u'x')))
            .line();
    const qsizetype first = line.indexOf(" record ") + 8;
    const qsizetype last = line.lastIndexOf(" end ") + 5;
    int status = 0;
    for (qint64 n = 0; n != count; ++n) {
        const QByteArray digits = QByteArray::number(n).rightJustified(9, '0');
        line.replace(first, 9, digits);
        line.replace(last, 9, digits);
        // Said, and the writing goes on: the file is looked at in the end.
        if (const std::optional<QString> problem = writer.append(line)) {
            std::fprintf(stderr, "%s\n", qPrintable(*problem));
            status = 1;
        }
    }
    return status;
}

void HistoryLogTest::recordIsOneTimedLine_data()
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

void HistoryLogTest::recordIsOneTimedLine()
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

void HistoryLogTest::rotationKeepsTheNewestWithinTheBound()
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

void HistoryLogTest::pagesTakeNewRecordsOnTopAndFollowATurnOver()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.log"));
    SteppedClock clock;
    HistoryLog log(path, clock, 4096);
    log.record(HistoryLog::Priority::Warning, QStringLiteral("first"));
    HistoryPages pages;
    pages.reload(path);
    const auto shown = [&pages] {
        QStringList texts;
        for (int i = 0; i < pages.rowCount(); ++i)
            texts << split(pages.index(i, 0).data().toString()).text;
        return texts;
    };
    QSignalSpy inserted(&pages, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&pages, &QAbstractItemModel::modelReset);

    log.record(HistoryLog::Priority::Warning, QStringLiteral("second"));
    log.record(HistoryLog::Priority::Warning, QStringLiteral("third"));
    QCOMPARE(pages.takeNewer(path), std::optional<int>(2));
    QCOMPARE(shown(), (QStringList{"third", "second", "first"}));
    // A record still being written waits for its LF.
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::Append));
        out.write("2026-12-18T00:00:59+00:00 half");
    }
    QCOMPARE(pages.takeNewer(path), std::optional<int>(0));
    QCOMPARE(shown(), (QStringList{"third", "second", "first"}));
    {
        QFile out(path);
        QVERIFY(out.open(QIODevice::Append));
        out.write(" done\n");
    }
    QCOMPARE(pages.takeNewer(path), std::optional<int>(1));
    QCOMPARE(shown().first(), QStringLiteral("half done"));
    QCOMPARE(reset.count(), 0);
    QCOMPARE(inserted.count(), 2);

    // Past the bound the file is turned over: read afresh, both files.
    const QString filler(200, u'x');
    for (int i = 0; i < 30; ++i)
        log.record(HistoryLog::Priority::Warning, QStringLiteral("%1 %2").arg(i).arg(filler));
    QCOMPARE(pages.takeNewer(path), std::nullopt);
    QCOMPARE(reset.count(), 1);
    HistoryPages fresh;
    fresh.reload(path);
    QCOMPARE(pages.rowCount(), fresh.rowCount());
    for (int i = 0; i < fresh.rowCount(); ++i)
        QCOMPARE(pages.index(i, 0).data(), fresh.index(i, 0).data());
    QVERIFY(shown().first().startsWith(QStringLiteral("29 ")));
}

// Four writers at once with a small bound: whichever of them turns the file
// over, the older file is the full one, never a fresh one renamed over it.
void HistoryLogTest::fourWritersKeepTheOlderFileWhole()
{
    constexpr int Length = 40;
    constexpr qint64 Bound = 2000;
    constexpr int Rounds = 30;
    for (int round = 0; round < Rounds; ++round) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.log"));
        const QString older = HistoryFileWriter::rotatedPath(path);
        std::vector<std::unique_ptr<QProcess>> writers;
        for (int i = 0; i < 4; ++i) {
            writers.push_back(std::make_unique<QProcess>());
            writers.back()->start(QCoreApplication::applicationFilePath(),
                                  {QStringLiteral("--history-writer"), path, QString::number(Length),
                                   QString::number(Bound), QStringLiteral("150")});
        }
        for (auto& writer : writers)
            QVERIFY(writer->waitForFinished(60000));
        const QList<QByteArray> lines = readBytes(older).split('\n');
        const qint64 lineSize = lines.first().size() + 1;
        // Turned over only when the next record would not fit.
        QVERIFY2(QFileInfo(older).size() > Bound - lineSize,
                 qPrintable(QStringLiteral("round %1: %2 bytes").arg(round).arg(QFileInfo(older).size())));
        for (auto& writer : writers)
            QVERIFY2(writer->exitCode() == 0, writer->readAllStandardError().constData());
    }
}

void HistoryLogTest::killedWriterLeavesOnlyWholeLines()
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

void HistoryLogTest::pathThatIsNoFileIsLeftAlone_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("a link to a file elsewhere") << "link";
    QTest::newRow("a named pipe") << "fifo";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a file where the state folder goes") << "state";
}

void HistoryLogTest::pathThatIsNoFileIsLeftAlone()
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

void HistoryLogTest::foreignFolderOrFileIsRefused_data()
{
    QTest::addColumn<bool>("foreignFolder");
    QTest::newRow("another user's folder, open to all") << true;
    QTest::newRow("another user's file, open to all, in our folder") << false;
}

// A shared state folder where another user made our folder and file first:
// the record goes to the system log only, nothing into their file.
void HistoryLogTest::foreignFolderOrFileIsRefused()
{
    QFETCH(bool, foreignFolder);
    if (::geteuid() != 0)
        QSKIP("only root can make a folder that belongs to another user");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("state/wardkeep"));
    const QString path = folder + QStringLiteral("/history.log");
    QVERIFY(QDir().mkpath(folder));
    const QByteArray forged = "2026-12-18T09:00:00+01:00 nginx is running again\n";
    {
        QFile theirs(path);
        QVERIFY(theirs.open(QIODevice::WriteOnly));
        theirs.write(forged);
    }
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    if (foreignFolder) {
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    }

    const std::optional<QString> problem = HistoryFileWriter(path).append(
        HistoryRecord(QDateTime::currentDateTime(), QStringLiteral("x")).line());
    QVERIFY(problem);
    QVERIFY2(problem->contains(foreignFolder ? QStringLiteral("belongs to another user")
                                             : QStringLiteral("not a regular file of ours")),
             qPrintable(*problem));
    SteppedClock clock;
    HistoryLog log(path, clock);
    QSignalSpy recorded(&log, &HistoryLog::recorded);
    log.record(HistoryLog::Priority::Warning, QStringLiteral("nginx was not found"));
    QCOMPARE(recorded.count(), 1);
    QCOMPARE(readBytes(path), forged);
    QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"history.log"});
    // Nor are their records shown as ours (in the History window's list).
    HistoryPages pages;
    pages.reload(path);
    QCOMPARE(pages.rowCount(), 1);
    const QString shown = pages.index(0, 0).data().toString();
    QVERIFY2(!shown.contains(QStringLiteral("running again")), qPrintable(shown));
}
