/*
 * Reads real entries in a temporary folder through RegularFileReader::read and checks the status,
 * the reason and the bytes that come back. One test steps over the size limit by a single byte,
 * the other puts something other than a regular file in the way. Within a test the cases share one
 * path, so each case must overwrite or remove what the one before it left.
 */
#include "base/RegularFileReader.h"

#include "tests/base/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace wardkeep;

namespace {

// Opening with WriteOnly truncates, so a longer file from the case before adds nothing to the
// size. A failed ASSERT returns from this helper only, and the calling test goes on.
void makeFile(const QString& path, qint64 size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.write(QByteArray(size, 'x')) == size);
}

} // namespace

// Exactly the limit reads; one byte more is refused, for each limit a caller
// reads with.
TEST(RegularFileReader, ReadsUpToItsLimitAndNotAByteMore)
{
    const struct
    {
        const char* caller;
        qint64 limit;
    } cases[] = {
        {"settings file", 1024 * 1024},
        {"autostart entry", 64 * 1024},
        {"history file", 16 * 1024 * 1024},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("file");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        makeFile(path, c.limit);
        RegularFileReader::Result read = RegularFileReader::read(path, c.limit);
        ASSERT_EQ(read.status, RegularFileReader::Status::Read) << read.reason.toStdString();
        EXPECT_EQ(read.bytes.size(), c.limit);
        EXPECT_EQ(read.identity.size, c.limit);

        // For the autostart entry this makes 65537 bytes against a limit of 65536, and the reason
        // must name both numbers.
        makeFile(path, c.limit + 1);
        read = RegularFileReader::read(path, c.limit);
        EXPECT_EQ(read.status, RegularFileReader::Status::Refused);
        EXPECT_TRUE(read.bytes.isEmpty());
        EXPECT_EQ(
            read.reason,
            QStringLiteral("it holds %1 bytes, more than the %2 it may have").arg(c.limit + 1).arg(c.limit));
    }
}

// What stands where a file should be, and the one wording for each refusal.
TEST(RegularFileReader, WhatIsNoFileIsRefusedWithoutWaiting)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("file");
    // Serves as the parent in "plain/file", where opening fails with ENOTDIR instead of ENOENT;
    // both must come out as Absent.
    makeFile(dir.filePath("plain"), 3);
    const struct
    {
        const char* what;
        std::function<void()> make;
        QString at;
        RegularFileReader::Status status;
        QString reason;
    } cases[] = {
        {"nothing", [] {}, path, RegularFileReader::Status::Absent, ""},
        {"a file where a folder goes", [] {}, dir.filePath("plain/file"), RegularFileReader::Status::Absent,
         ""},
        // Opened the ordinary way, a FIFO waits for a writer that never comes.
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }, path,
         RegularFileReader::Status::Refused, "it is a named pipe, not a regular file"},
        // Read whole, it never ends.
        {"a link to /dev/zero", [&] { ASSERT_TRUE(QFile::link("/dev/zero", path)); }, path,
         RegularFileReader::Status::Refused, "it is a device, not a regular file"},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkdir(path)); }, path, RegularFileReader::Status::Refused,
         "it is a folder, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const RegularFileReader::Result read = RegularFileReader::read(c.at, 1024);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.reason, c.reason);
        EXPECT_TRUE(read.bytes.isEmpty());
        // Removes the pipe or the link itself, not the link's target, and fails on a folder, which
        // rmdir then takes. If either were left, the next case could not create its entry at the
        // same path.
        QFile::remove(path);
        QDir().rmdir(path);
    }
}
