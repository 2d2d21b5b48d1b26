#include "tests/ui/StartUpPathsTest.h"

#include "desktop/ProgramDirectory.h"
#include "notify/AlertSound.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace wardkeep;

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
