#include "tests/ui/StartUpPathsTest.h"

#include "tests/ui/UiTestSupport.h"

#include "notify/AlertSound.h"
#include "desktop/DataDirectory.h"
#include "desktop/ProgramDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <unistd.h>

using namespace wardkeep;

void StartUpPathsTest::listFolderForEachKindOfProgramDirectory_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<bool>("inDataFolder");
    // This test may run as root, who can write anywhere: whether a writable
    // installed directory is left alone is exactly root's case.
    QTest::newRow("portable copy") << "portable/bin" << false;
    QTest::newRow("installed under /usr") << "usr/lib/wardkeep" << true;
    QTest::newRow("installed under another prefix") << "opt/x/lib/wardkeep/" << true;
    QTest::newRow("only named like it") << "usr/lib/wardkeep-old" << false;
}

void StartUpPathsTest::listFolderForEachKindOfProgramDirectory()
{
    QFETCH(QString, programDir);
    QFETCH(bool, inDataFolder);
    TestHome home;
    const QString program = QDir(home.root()).filePath(programDir);
    QVERIFY(QDir().mkpath(program));
    QVERIFY(::access(QFile::encodeName(program).constData(), W_OK) == 0);
    const QString dataFolder = QDir(home.dataDir()).filePath(QStringLiteral("wardkeep"));

    const WatchListLocation location = watchListDirectory(program);
    QVERIFY2(!location.problem, qPrintable(location.problem.value_or(QString())));
    QCOMPARE(location.directory, inDataFolder ? dataFolder : program);
    QCOMPARE(QFileInfo(dataFolder).isDir(), inDataFolder);
}

void StartUpPathsTest::uncreatableDataFolderNamesTheReason_data()
{
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("needsUnprivileged");
    QTest::newRow("a file in the way") << "file/share"
                                       << "Not a directory" << false;
    QTest::newRow("name too long") << QStringLiteral("%1/share").arg(QString(300, u'n'))
                                   << "File name too long" << false;
    QTest::newRow("read-only parent") << "readonly/share"
                                      << "Permission denied" << true;
}

void StartUpPathsTest::uncreatableDataFolderNamesTheReason()
{
    QFETCH(QString, dataHome);
    QFETCH(QString, reason);
    QFETCH(bool, needsUnprivileged);
    if (needsUnprivileged && ::geteuid() == 0)
        QSKIP("root creates folders whatever the permissions say");
    TestHome home;
    QFile file(QDir(home.root()).filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString readOnly = QDir(home.root()).filePath(QStringLiteral("readonly"));
    QVERIFY(QDir().mkpath(readOnly));
    QVERIFY(QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QString root = QDir(home.root()).filePath(dataHome);
    qputenv("XDG_DATA_HOME", QFile::encodeName(root));

    const WatchListLocation location =
        watchListDirectory(QDir(home.root()).filePath(QStringLiteral("usr/lib/wardkeep")));
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(location.directory, root + QStringLiteral("/wardkeep"));
    QVERIFY(location.problem);
    QVERIFY2(location.problem->contains(location.directory), qPrintable(*location.problem));
    QVERIFY2(location.problem->contains(reason), qPrintable(*location.problem));
}

void StartUpPathsTest::programDirectoryFromTheExecutableLink_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("directory");
    QTest::newRow("plain") << QByteArray("/opt/Ward keep/sentrel") << "/opt/Ward keep";
    QTest::newRow("not ASCII") << QByteArray("/opt/w\xc3\xa4rdkeep/sentrel")
                               << QStringLiteral("/opt/w\u00e4rdkeep");
    QTest::newRow("replaced while running") << QByteArray("/opt/wk/sentrel (deleted)") << "/opt/wk";
    QTest::newRow("at the root") << QByteArray("/sentrel") << "/";
    // The empty directory is the refusal: no guess from a name that cannot be
    // written back to the same bytes, nor from a relative one.
    QTest::newRow("not valid UTF-8") << QByteArray("/opt/w\xff/sentrel") << QString();
    QTest::newRow("relative") << QByteArray("bin/sentrel") << QString();
}

void StartUpPathsTest::programDirectoryFromTheExecutableLink()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, directory);
    QTemporaryDir scratch;
    const QByteArray link = QFile::encodeName(scratch.filePath(QStringLiteral("exe")));
    QCOMPARE(::symlink(target.constData(), link.constData()), 0);

    const ProgramDirectory resolved = resolveProgramDirectory(link);
    QCOMPARE(resolved.path, directory);
    QCOMPARE(resolved.problem.has_value(), directory.isEmpty());
}

void StartUpPathsTest::unknownProgramDirectoryStartsNoPlayer_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::newRow("unknown") << QString();
    QTest::newRow("relative") << ".";
}

void StartUpPathsTest::unknownProgramDirectoryStartsNoPlayer()
{
    QFETCH(QString, programDir);
    // The program's own link, unreadable: what sentrel copes with when its
    // folder is lost.
    QVERIFY(resolveProgramDirectory(QByteArrayLiteral("/nonexistent/exe")).problem);
    QCOMPARE(resolveProgramDirectory().path, QCoreApplication::applicationDirPath());

    // A working directory with a player of its own that leaves a mark.
    QTemporaryDir trapDir;
    const QString marker = trapDir.filePath(QStringLiteral("trap-ran"));
    const QString trap = trapDir.filePath(QStringLiteral("whx3"));
    QFile file(trap);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
    file.close();
    QVERIFY(QFile::setPermissions(trap, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(trapDir.path()));

    const std::optional<QString> failure = AlertSound(programDir).play(QStringLiteral("/tmp/ding.wav"));
    QDir::setCurrent(before);
    QVERIFY(failure);
    QVERIFY2(failure->contains(QStringLiteral("only ever started from Wardkeep's own folder")),
             qPrintable(*failure));
    // A started player would have marked long before this.
    QThread::msleep(500);
    QVERIFY(!QFile::exists(marker));
}
