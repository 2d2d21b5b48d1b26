/*
 * Drives the start-at-login check box of a real window and looks at the file it keeps in the test
 * home's autostart folder. The tests plant something at the entry's path first and build the
 * window afterwards, because the box takes its state from disk at start-up. Mouse clicks then tick
 * or untick it, and the result is judged by the file's bytes, or by inode and mode where nothing
 * may have changed. A _data function fills rows that its namesake fetches, so column names and
 * types must agree between the two.
 */
#include "tests/ui/AutostartTest.h"

#include "tests/ui/UiTestSupport.h"

#include "ui/Form1.h"
#include "desktop/XdgAutostart.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

using namespace wardkeep;

namespace {

QString entryPath(const TestHome& home)
{
    return QDir(home.configDir()).filePath(QStringLiteral("autostart/wardkeep-sentrel.desktop"));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // A failed QVERIFY in a helper marks the test as failed but returns from the helper alone, so
    // the caller runs on.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Puts what the row names where the entry (or its folder) goes.
void plant(const TestHome& home, const QString& kind, const QByteArray& contents = {})
{
    const QString entry = entryPath(home);
    const QString folder = QFileInfo(entry).path();
    if (kind == QLatin1String("file")) {
        writeFile(entry, contents);
    } else if (kind == QLatin1String("link")) {
        const QString target = QDir(home.root()).filePath(QStringLiteral("dotfiles/sentrel.desktop"));
        writeFile(target, contents);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(target, entry));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(entry));
    } else if (kind == QLatin1String("fifo")) {
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::mkfifo(QFile::encodeName(entry).constData(), 0600), 0);
    } else if (kind == QLatin1String("file as folder")) {
        // A regular file now holds the name the folder would need, so no entry can be created
        // beneath it, not even by root.
        writeFile(folder, "not a folder\n");
    } else {
        // A row with an unknown kind fails here instead of passing as an empty home.
        QCOMPARE(kind, QStringLiteral("none"));
    }
}

// Ends in a line break, so appending "Hidden=true\n" adds one more key to the same group and keeps
// the rest intact.
const QByteArray Ours = "[Desktop Entry]\nType=Application\nName=Wardkeep\nExec=/opt/wardkeep/sentrel\n";

} // namespace

void AutostartTest::tickingWritesTheEntryAndUntickingTakesItAway()
{
    TestHome home;
    const QString programDir = QDir(home.root()).filePath(QStringLiteral("Pro gram"));
    // The user switched it off in the desktop's own tool: the box reads it so,
    // and ticking puts our entry in its place.
    const QString entry = entryPath(home);
    plant(home, QStringLiteral("file"), Ours + "Hidden=true\n");

    TestForm form(home, {}, [&](Form1::Setup& setup) { setup.programDirectory = programDir; });
    QVERIFY(!form->CheckAutostart->isChecked());
    QTest::mouseClick(form->CheckAutostart, Qt::LeftButton);
    QVERIFY(form->CheckAutostart->isChecked());
    // The entry starts this very sentrel (that it does so on a desktop is
    // XdgAutostartTest's part).
    const std::optional<QByteArray> expected =
        XdgAutostart::entryText(QDir(programDir).filePath(QStringLiteral("sentrel")));
    QVERIFY(expected);
    // Comparing the whole file also shows that the planted Hidden=true line is gone, not merely
    // followed by new text.
    QCOMPARE(readBytes(entry), *expected);

    QTest::mouseClick(form->CheckAutostart, Qt::LeftButton);
    QVERIFY(!form->CheckAutostart->isChecked());
    QVERIFY(!QFileInfo::exists(entry));
    // A new start reads the file, not a remembered choice.
    QTest::mouseClick(form->CheckAutostart, Qt::LeftButton);
    // The first window is still open here. What the second one shows has to come from the entry,
    // since the check below finds no stored key for the box.
    TestForm again(home, {}, [&](Form1::Setup& setup) { setup.programDirectory = programDir; });
    QVERIFY(again->CheckAutostart->isChecked());
    QCOMPARE(home.storedKeys().count(QStringLiteral("CheckAutostart")), std::size_t(0));
}

void AutostartTest::startUpReadsTheEntry_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("ticked");
    // Every way a desktop switches the entry off is XdgAutostartTest's table.
    QTest::newRow("no entry") << "none" << QByteArray() << false;
    QTest::newRow("our entry") << "file" << Ours << true;
    QTest::newRow("Hidden=true") << "file" << Ours + "Hidden=true\n" << false;
    // Read without waiting for a writer, or the window would never come.
    QTest::newRow("a named pipe") << "fifo" << QByteArray() << false;
}

void AutostartTest::startUpReadsTheEntry()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, contents);
    QFETCH(bool, ticked);
    TestHome home;
    plant(home, kind, contents);
    // The planting comes before this line because the box is filled while the window starts, and
    // no click follows that could change it.
    TestForm form(home);
    QCOMPARE(form->CheckAutostart->isChecked(), ticked);
}

void AutostartTest::whatIsNotOursIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder at the entry") << "folder"
                                           << "it is a folder, not a file";
    QTest::newRow("a named pipe at the entry") << "fifo"
                                               << "it is not a regular file";
    QTest::newRow("a file where the autostart folder goes") << "file as folder"
                                                            << "Not a directory";
}

void AutostartTest::whatIsNotOursIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    TestHome home;
    plant(home, kind);
    const QString entry = entryPath(home);
    // lstat describes the planted thing itself and opens nothing, so a pipe cannot block it. For
    // "file as folder" the parent path is looked at, because the entry below a regular file cannot
    // exist.
    struct stat before;
    QCOMPARE(
        ::lstat(QFile::encodeName(kind == QLatin1String("file as folder") ? QFileInfo(entry).path() : entry)
                    .constData(),
                &before),
        0);
    TestForm form(home);
    QVERIFY(!form->CheckAutostart->isChecked());

    MessageBoxAnswerer boxes;
    QTest::mouseClick(form->CheckAutostart, Qt::LeftButton);
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY2(boxes.seen[0].text.contains(entry) && boxes.seen[0].text.contains(reason),
             qPrintable(boxes.seen[0].text));
    QVERIFY(!form->CheckAutostart->isChecked());
    // What stood there stands as it was.
    struct stat after;
    QCOMPARE(
        ::lstat(QFile::encodeName(kind == QLatin1String("file as folder") ? QFileInfo(entry).path() : entry)
                    .constData(),
                &after),
        0);
    // An equal inode rules out a delete and re-create, and st_mode covers both the file type and
    // the permission bits.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
}
