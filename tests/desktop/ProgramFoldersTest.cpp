/*
 * Checks which folder watchListDirectory() picks for a program directory, what it reports when
 * that folder cannot be made, and how resolveProgramDirectory() reads a program's folder from a
 * symbolic link. The folders are built in a temporary directory with XDG_DATA_HOME pointed into
 * it. Both functions return a path together with an optional problem, and the tests check the two
 * against each other.
 */
#include "tests/desktop/ProgramFoldersTest.h"

#include "desktop/DataDirectory.h"
#include "desktop/ProgramDirectory.h"
#include "tests/support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace wardkeep;

void ProgramFoldersTest::listFolderForEachKindOfProgramDirectory_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<bool>("inDataFolder");
    // This test may run as root, who can write anywhere: whether a writable
    // installed directory is left alone is exactly root's case.
    QTest::newRow("portable copy") << "portable/bin" << false;
    QTest::newRow("installed under /usr") << "usr/lib/wardkeep" << true;
    // The slash at the end must not hide the last folder name, which is what marks the directory
    // as installed.
    QTest::newRow("installed under another prefix") << "opt/x/lib/wardkeep/" << true;
    // The folder name has to match whole: a comparison by prefix would take this for an installed
    // copy.
    QTest::newRow("only named like it") << "usr/lib/wardkeep-old" << false;
}

void ProgramFoldersTest::listFolderForEachKindOfProgramDirectory()
{
    QFETCH(QString, programDir);
    QFETCH(bool, inDataFolder);
    QTemporaryDir home;
    const ScopedEnvironment environment{
        {"XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data")))}};
    const QString program = home.filePath(programDir);
    QVERIFY(QDir().mkpath(program));
    // Makes sure the program directory is writable, so a choice of the data folder cannot come
    // from a failed attempt to write here.
    QVERIFY(::access(QFile::encodeName(program).constData(), W_OK) == 0);
    const QString dataFolder = home.filePath(QStringLiteral("data/wardkeep"));

    const WatchListLocation location = watchListDirectory(program);
    QVERIFY2(!location.problem, qPrintable(location.problem.value_or(QString())));
    QCOMPARE(location.directory, inDataFolder ? dataFolder : program);
    // The call has to create the data folder when it picks it, and must not leave one behind for a
    // portable copy.
    QCOMPARE(QFileInfo(dataFolder).isDir(), inDataFolder);
}

void ProgramFoldersTest::uncreatableDataFolderNamesTheReason_data()
{
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("needsUnprivileged");
    // "file" is a regular file, so creating anything below it fails with ENOTDIR. The reasons in
    // these rows are the system's English error texts.
    QTest::newRow("a file in the way") << "file/share"
                                       << "Not a directory" << false;
    // 300 characters exceed the 255 bytes that common Linux file systems allow for one name.
    QTest::newRow("name too long") << QStringLiteral("%1/share").arg(QString(300, u'n'))
                                   << "File name too long" << false;
    QTest::newRow("read-only parent") << "readonly/share"
                                      << "Permission denied" << true;
}

void ProgramFoldersTest::uncreatableDataFolderNamesTheReason()
{
    QFETCH(QString, dataHome);
    QFETCH(QString, reason);
    QFETCH(bool, needsUnprivileged);
    if (needsUnprivileged && ::geteuid() == 0)
        QSKIP("root creates folders whatever the permissions say");
    QTemporaryDir home;
    QFile file(home.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString readOnly = home.filePath(QStringLiteral("readonly"));
    QVERIFY(QDir().mkpath(readOnly));
    // Read and search without write: the path can be looked up, but nothing can be created in it.
    // The file and this folder are made for each row, and dataHome decides which one is in the
    // way.
    QVERIFY(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QString root = home.filePath(dataHome);
    const ScopedEnvironment environment{{"XDG_DATA_HOME", QFile::encodeName(root)}};

    const WatchListLocation location = watchListDirectory(home.filePath(QStringLiteral("usr/lib/wardkeep")));
    // The permissions go back before the first check, because a failed check returns from the
    // function at once.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The directory is filled in even on failure, so the caller can name the folder that could not
    // be made.
    QCOMPARE(location.directory, root + QStringLiteral("/wardkeep"));
    QVERIFY(location.problem);
    QVERIFY2(location.problem->contains(location.directory), qPrintable(*location.problem));
    QVERIFY2(location.problem->contains(reason), qPrintable(*location.problem));
}

void ProgramFoldersTest::programDirectoryFromTheExecutableLink_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("directory");
    QTest::newRow("plain") << QByteArray("/opt/Ward keep/sentrel") << "/opt/Ward keep";
    QTest::newRow("not ASCII") << QByteArray("/opt/w\xc3\xa4rdkeep/sentrel")
                               << QStringLiteral("/opt/w\u00e4rdkeep");
    // Linux adds " (deleted)" to the target of /proc/PID/exe once the file is unlinked, as happens
    // when an update replaces a running program. The suffix must not end up in the way of finding
    // the folder.
    QTest::newRow("replaced while running") << QByteArray("/opt/wk/sentrel (deleted)") << "/opt/wk";
    QTest::newRow("at the root") << QByteArray("/sentrel") << "/";
    // The empty directory is the refusal: no guess from a name that cannot be
    // written back to the same bytes, nor from a relative one.
    QTest::newRow("not valid UTF-8") << QByteArray("/opt/w\xff/sentrel") << QString();
    QTest::newRow("relative") << QByteArray("bin/sentrel") << QString();
}

void ProgramFoldersTest::programDirectoryFromTheExecutableLink()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, directory);
    QTemporaryDir scratch;
    const QByteArray link = QFile::encodeName(scratch.filePath(QStringLiteral("exe")));
    // A symbolic link may hold any target, existing or not, so no row needs real files under /opt,
    // and even bytes that are not UTF-8 can be tried.
    QCOMPARE(::symlink(target.constData(), link.constData()), 0);

    const ProgramDirectory resolved = resolveProgramDirectory(link);
    QCOMPARE(resolved.path, directory);
    // An empty path and a problem go together: a caller may test either one.
    QCOMPARE(resolved.problem.has_value(), directory.isEmpty());
}
