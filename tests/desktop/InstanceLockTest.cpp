/*
 * Points the XDG variables into a temporary folder and runs InstanceLock::take() against real
 * folders, links and FIFOs made there. One test checks which folder the lock lands in, one that
 * something planted on the way makes the lock unavailable and stays as it was, and one that a lock
 * held by a second process is reported with that process's id. The data functions describe each
 * situation in a word, which the test body turns into a file system state before it sets the
 * environment and takes the lock. Rows that need another owner are skipped unless the tests run as
 * root.
 */
#include "tests/desktop/InstanceLockTest.h"

#include "desktop/InstanceLock.h"
#include "tests/support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace wardkeep;

namespace {

// A user id that is not ours, for folders only root can hand over.
constexpr uid_t SomeoneElse = 65534;

bool makeFolder(const QString& path, mode_t mode)
{
    // mkdir() cuts the mode down by the umask, so chmod() sets it again: with a umask of 022, a
    // request for 0777 would otherwise give 0755 and the folder would not be open to all. If the
    // path exists already, mkdir() fails and its mode is left alone.
    return ::mkdir(QFile::encodeName(path).constData(), mode) == 0 &&
           ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

void InstanceLockTest::lockGoesWhereNoOneElseCanPlantIt_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<bool>("stateHomeSet");
    QTest::addColumn<QString>("expected");
    // {runtime}: a folder made as the row says; expected is relative to the scratch folder.
    QTest::newRow("private runtime folder") << "0700" << true << "runtime/wardkeep-sentrel.lock";
    QTest::newRow("runtime unset") << "unset" << true << "state/wardkeep/wardkeep-sentrel.lock";
    // The group may list and enter this folder but not write in it, and that is already enough for
    // it to be passed over.
    QTest::newRow("runtime open to the group") << "0750" << true << "state/wardkeep/wardkeep-sentrel.lock";
    QTest::newRow("runtime open to all, as /tmp") << "1777" << true << "state/wardkeep/wardkeep-sentrel.lock";
    QTest::newRow("runtime of another user") << "foreign" << true << "state/wardkeep/wardkeep-sentrel.lock";
    // The link leads to a 0700 folder of ours, so a check that followed the link would accept it
    // and fail this row.
    QTest::newRow("runtime a link to a private folder")
        << "link" << true << "state/wardkeep/wardkeep-sentrel.lock";
    QTest::newRow("runtime relative") << "relative" << true << "state/wardkeep/wardkeep-sentrel.lock";
    // The test makes home but nothing below it, so take() has to create .local/state/wardkeep
    // itself.
    QTest::newRow("neither set: under home")
        << "unset" << false << "home/.local/state/wardkeep/wardkeep-sentrel.lock";
}

void InstanceLockTest::lockGoesWhereNoOneElseCanPlantIt()
{
    QFETCH(QString, runtime);
    QFETCH(bool, stateHomeSet);
    QFETCH(QString, expected);
    QTemporaryDir scratch;
    const QString runtimePath = scratch.filePath(QStringLiteral("runtime"));
    QByteArray runtimeValue = QFile::encodeName(runtimePath);
    if (runtime == QLatin1String("unset")) {
        runtimeValue = QByteArray();
    } else if (runtime == QLatin1String("link")) {
        QVERIFY(makeFolder(scratch.filePath(QStringLiteral("real-runtime")), 0700));
        QVERIFY(QFile::link(scratch.filePath(QStringLiteral("real-runtime")), runtimePath));
    } else if (runtime == QLatin1String("relative")) {
        QVERIFY(makeFolder(runtimePath, 0700));
        // This names the same 0700 folder the first row accepts, so the missing leading slash is
        // the one thing that can rule it out.
        runtimeValue = QFile::encodeName(QDir::current().relativeFilePath(runtimePath));
        QVERIFY(!runtimeValue.startsWith('/'));
    } else if (runtime == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("only root can make a folder that belongs to another user");
        QVERIFY(makeFolder(runtimePath, 0700));
        // The mode stays 0700, which leaves the owner as the sole difference from the accepted
        // folder. The skip above comes first because chown() to another user needs root.
        QCOMPARE(::chown(QFile::encodeName(runtimePath).constData(), SomeoneElse, SomeoneElse), 0);
    } else {
        // Any other word is read as an octal mode: "0750" gives 0750, and "1777" includes the
        // sticky bit as on /tmp. A word that is no octal number would give mode 0, so a new kind
        // of row needs a branch of its own above.
        QVERIFY(makeFolder(runtimePath, mode_t(runtime.toUInt(nullptr, 8))));
    }
    QVERIFY(makeFolder(scratch.filePath(QStringLiteral("home")), 0700));
    const ScopedEnvironment environment{
        {"XDG_RUNTIME_DIR", runtimeValue},
        {"XDG_STATE_HOME",
         stateHomeSet ? QFile::encodeName(scratch.filePath(QStringLiteral("state"))) : QByteArray()},
        {"HOME", QFile::encodeName(scratch.filePath(QStringLiteral("home")))},
    };

    // Declared after the environment, the lock is destroyed before the old variables come back.
    InstanceLock lock;
    QCOMPARE(lock.take(), InstanceLock::State::Ours);
    QCOMPARE(lock.path(), scratch.filePath(expected));
    struct stat info
    {
    };
    // lstat() does not follow links, so a link at the lock path would fail the regular file check
    // even if it led to a regular file.
    QCOMPARE(::lstat(QFile::encodeName(lock.path()).constData(), &info), 0);
    QVERIFY(S_ISREG(info.st_mode));
    // A folder made for the lock is the user's alone, up from the lock.
    if (expected.contains(QLatin1String("/wardkeep/"))) {
        // "runtime/wardkeep-sentrel.lock" has no "/wardkeep/" in it, so the row that uses the
        // runtime folder skips this: that folder was made by the test, not by take().
        QCOMPARE(::lstat(QFile::encodeName(QFileInfo(lock.path()).path()).constData(), &info), 0);
        // The mask drops the file type and keeps the permission, set-id and sticky bits: 040700 &
        // 07777 is 0700.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
    }
}

void InstanceLockTest::plantedLockPathIsNoLock_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("reason");
    // where: the path the planted thing takes, relative to the scratch folder.
    const QString runtimeLock = QStringLiteral("runtime/wardkeep-sentrel.lock");
    const QString stateLock = QStringLiteral("state/wardkeep/wardkeep-sentrel.lock");
    const QString stateFolder = QStringLiteral("state/wardkeep");
    QTest::newRow("lock a folder") << "folder" << runtimeLock << "is a folder";
    QTest::newRow("lock a FIFO") << "fifo" << runtimeLock << "is not a regular file of ours";
    // What the link leads to would pass as a lock file, so the refusal has to come from the link
    // itself.
    QTest::newRow("lock a link to a file of ours") << "link" << runtimeLock << "is a link";
    QTest::newRow("lock a file of another user")
        << "foreign-file" << runtimeLock << "is not a regular file of ours";
    QTest::newRow("state lock a folder") << "folder" << stateLock << "is a folder";
    QTest::newRow("state folder a link") << "link" << stateFolder << "is not a folder";
    QTest::newRow("state folder a file") << "file" << stateFolder << "is not a folder";
    QTest::newRow("state folder of another user")
        << "foreign-folder" << stateFolder << "belongs to another user";
    QTest::newRow("state folder open to all") << "open-folder" << stateFolder << "other users may write in";
}

void InstanceLockTest::plantedLockPathIsNoLock()
{
    QFETCH(QString, planted);
    QFETCH(QString, where);
    QFETCH(QString, reason);
    QTemporaryDir scratch;
    const bool inRuntime = where.startsWith(QLatin1String("runtime/"));
    // For a row planted below state, the runtime folder gets 0755 so that it is passed over and
    // take() reaches the state folder. With 0700 the lock would land in the runtime folder and
    // never meet what was planted.
    QVERIFY(makeFolder(scratch.filePath(QStringLiteral("runtime")), inRuntime ? 0700 : 0755));
    QVERIFY(makeFolder(scratch.filePath(QStringLiteral("state")), 0700));
    // Two slashes mean the lock file itself is planted, as in
    // "state/wardkeep/wardkeep-sentrel.lock", so its folder must exist first. With one slash,
    // "state/wardkeep" is the planted thing and must not be there yet.
    if (where.count(QLatin1Char('/')) == 2)
        QVERIFY(makeFolder(scratch.filePath(QStringLiteral("state/wardkeep")), 0700));
    const QString path = scratch.filePath(where);
    const QByteArray encoded = QFile::encodeName(path);
    const QString target = scratch.filePath(QStringLiteral("target"));
    if (planted.startsWith(QLatin1String("foreign")) && ::geteuid() != 0)
        QSKIP("only root can plant a file that belongs to another user");
    if (planted == QLatin1String("folder")) {
        QVERIFY(makeFolder(path, 0700));
    } else if (planted == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
    } else if (planted == QLatin1String("link")) {
        // The target is of the kind that belongs at that place, a folder for the state folder and
        // a file for the lock, so being a link is all that is wrong with it.
        QVERIFY(where == QLatin1String("state/wardkeep") ? makeFolder(target, 0700)
                                                         : QFile(target).open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(target, path));
    } else if (planted == QLatin1String("file")) {
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
    } else if (planted == QLatin1String("foreign-file")) {
        QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        QCOMPARE(::chown(encoded.constData(), SomeoneElse, SomeoneElse), 0);
    } else if (planted == QLatin1String("foreign-folder")) {
        QVERIFY(makeFolder(path, 0700));
        QCOMPARE(::chown(encoded.constData(), SomeoneElse, SomeoneElse), 0);
    } else if (planted == QLatin1String("open-folder")) {
        QVERIFY(makeFolder(path, 0777));
    }
    struct stat before
    {
    };
    // Taken after planting and before take(), so the comparison at the end shows what take()
    // itself changed.
    QCOMPARE(::lstat(encoded.constData(), &before), 0);
    const ScopedEnvironment environment{
        {"XDG_RUNTIME_DIR", QFile::encodeName(scratch.filePath(QStringLiteral("runtime")))},
        {"XDG_STATE_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("state")))},
    };

    InstanceLock lock;
    QCOMPARE(lock.take(), InstanceLock::State::Unavailable);
    QVERIFY2(lock.problem().contains(reason), qPrintable(lock.problem()));
    QVERIFY2(lock.problem().contains(path), qPrintable(lock.problem()));
    // Left as it was found.
    struct stat after
    {
    };
    QCOMPARE(::lstat(encoded.constData(), &after), 0);
    // The same inode means the thing was not deleted and made anew, and the same mode means it was
    // not tightened to make it acceptable.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    // This bites in the row where the state folder is a link: there the target is a folder, and a
    // lock file in it would mean the link was followed.
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/wardkeep-sentrel.lock")));
}

void InstanceLockTest::lockHeldByAnotherProcessNamesItsHolder()
{
    QTemporaryDir scratch;
    QVERIFY(makeFolder(scratch.filePath(QStringLiteral("runtime")), 0700));
    const ScopedEnvironment environment{
        {"XDG_RUNTIME_DIR", QFile::encodeName(scratch.filePath(QStringLiteral("runtime")))},
    };
    // place() tells the path without taking the lock, so the other process can lock the very file
    // that take() will try.
    const QString path = InstanceLock::place().path;
    QVERIFY(!path.isEmpty());

    // fcntl locks belong to a process: the holder must be another one.
    QProcess holder;
    // The script prints after locking and flushes, since output to a pipe is buffered. It then
    // blocks on its input, which keeps the lock held until the test closes that channel.
    holder.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import fcntl, os, sys\n"
                                 "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)\n"
                                 "fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                                 "print('held', flush=True)\n"
                                 "sys.stdin.read()\n"),
                  path});
    QVERIFY(holder.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine(), 10000);
    // Waiting for this word keeps take() from running before the lock is held.
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    {
        // The inner block ends this object before the later one tries the same file.
        InstanceLock second;
        QCOMPARE(second.take(), InstanceLock::State::HeldByOther);
        QCOMPARE(second.holder(), holder.processId());
    }
    holder.closeWriteChannel();
    // The kernel drops fcntl locks when their process ends, so the wait must come before the next
    // take(). The lock file itself stays behind, and its presence alone must not count as held.
    QVERIFY(holder.waitForFinished(10000));
    // Gone with its holder.
    InstanceLock after;
    QCOMPARE(after.take(), InstanceLock::State::Ours);
}
