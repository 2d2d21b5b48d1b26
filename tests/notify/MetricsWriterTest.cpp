/*
 * Drives MetricsTextfile against real temporary folders and checks what ends up on disk. A test
 * hands over a state with update() or a folder with setDirectory(), waits in settle() until the
 * writer is idle, and compares the file with what formatMetrics gives for the same state. Failures
 * are counted by spying on the failed signal. Reading the file before settle() returns would race
 * with the write, so the two always go in that order except where a test expects no write at all.
 */
#include "notify/MetricsTextfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace wardkeep;

namespace {

// The alert count is what makes two states of equal size differ in their text. Process counts
// cycle through 0, 1 and 2, and the last check time stays unset, so equal arguments give equal
// bytes.
MetricsState stateWith(int entries, quint64 alerts)
{
    MetricsState state;
    state.monitoring = true;
    state.intervalMinutes = 5;
    for (int i = 0; i < entries; ++i) {
        MetricsEntry e;
        e.name = QStringLiteral("service-%1.py").arg(i);
        e.processes = i % 3;
        e.alerts = alerts;
        state.entries.append(e);
    }
    return state;
}

// Lets the writer finish what it was given; false if it never does.
bool settle(MetricsTextfile& writer)
{
    // The wait below succeeds only for a signal emitted while it runs, so a writer that is already
    // idle has to be answered here. QSignalSpy::wait runs the event loop meanwhile and gives up
    // after ten seconds.
    if (!writer.busy())
        return true;
    QSignalSpy settled(&writer, &MetricsTextfile::settled);
    return settled.wait(10000);
}

// The marker for a file that cannot be opened matches no metrics text, so a missing file fails a
// comparison and is not mistaken for an empty one.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Hidden and System bring in dot files and broken links, so a leftover temporary file shows up
// whatever its name.
QStringList namesIn(const QString& directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(MetricsWriter, ReplacesTheFileWholeAndNeverThroughALink)
{
    QTemporaryDir dir;
    MetricsTextfile writer(dir.path());
    ASSERT_EQ(writer.filePath(), dir.filePath(MetricsTextfile::fileName()));
    EXPECT_TRUE(MetricsTextfile::fileName().startsWith(QStringLiteral("wardkeep-")));
    EXPECT_TRUE(MetricsTextfile::fileName().endsWith(QStringLiteral(".prom")));

    // A link planted at our name must not let us overwrite what it points to.
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("precious"));
    QFile victimFile(victim);
    ASSERT_TRUE(victimFile.open(QIODevice::WriteOnly));
    victimFile.write("keep me\n");
    victimFile.close();
    ASSERT_TRUE(QFile::link(victim, writer.filePath()));

    // Stays in place for the whole test; the count at the end covers every write made here.
    QSignalSpy failures(&writer, &MetricsTextfile::failed);
    const MetricsState a = stateWith(3000, 1);
    const MetricsState b = stateWith(3000, 2);
    writer.update(a);
    ASSERT_TRUE(settle(writer));
    // The link itself has to be replaced by a regular file, leaving its target as it was.
    EXPECT_EQ(contents(victim), "keep me\n");
    QFileInfo written(writer.filePath());
    EXPECT_FALSE(written.isSymLink());
    EXPECT_EQ(contents(writer.filePath()), formatMetrics(a));
    // The exporter runs as a user of its own: the file is as readable as any
    // new file of ours.
    EXPECT_TRUE(written.permissions() & QFile::ReadOther);

    // Nor does a file someone else left there lend us its permissions.
    ASSERT_TRUE(QFile::remove(writer.filePath()));
    QFile planted(writer.filePath());
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.close();
    const QByteArray plantedName = QFile::encodeName(writer.filePath());
    // Giving a file to another user takes privileges, so without them this part is skipped. With
    // them, the new file must belong to us and lack the write bit for others, which shows that the
    // planted file was replaced and not filled in.
    if (::chown(plantedName.constData(), 65534, 65534) == 0 && ::chmod(plantedName.constData(), 0666) == 0) {
        writer.update(a);
        ASSERT_TRUE(settle(writer));
        struct stat st;
        ASSERT_EQ(::stat(plantedName.constData(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_FALSE(st.st_mode & S_IWOTH);
    }

    // A reader at any moment sees one whole version or the other.
    const QByteArray bytesA = formatMetrics(a);
    const QByteArray bytesB = formatMetrics(b);
    std::atomic<bool> stop = false;
    std::atomic<int> reads = 0;
    std::atomic<int> torn = 0;
    // The reader only counts, and the verdict is left to the main thread after the join. Because
    // contents() returns its marker when the file cannot be opened, a moment without any file
    // counts as torn too.
    std::thread reader([&] {
        while (!stop) {
            const QByteArray seen = contents(writer.filePath());
            ++reads;
            if (seen != bytesA && seen != bytesB)
                ++torn;
        }
    });
    // Starts with b because the file was last written from a; after that every round swaps the
    // contents.
    for (int i = 0; i < 40; ++i) {
        writer.update(i % 2 ? a : b);
        ASSERT_TRUE(settle(writer));
    }
    stop = true;
    reader.join();
    // Without at least one read, a torn count of zero would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(failures.count(), 0);
    // No temporary file left behind.
    EXPECT_EQ(namesIn(dir.path()), QStringList{MetricsTextfile::fileName()});
}

TEST(MetricsWriter, LatestStateWins)
{
    QTemporaryDir dir;
    MetricsTextfile writer(dir.path());
    // Far more updates than writes can keep up with.
    MetricsState last;
    // Nothing waits between the updates, so states in the middle may go unwritten. What must hold
    // is that the 200th is the one on disk once the writer settles.
    for (int i = 1; i <= 200; ++i) {
        last = stateWith(2000, quint64(i));
        writer.update(last);
    }
    ASSERT_TRUE(settle(writer));
    EXPECT_EQ(contents(writer.filePath()), formatMetrics(last));
    EXPECT_EQ(namesIn(dir.path()), QStringList{MetricsTextfile::fileName()});
}

TEST(MetricsWriter, FailureIsSaidOnceUntilAWriteSucceeds)
{
    QTemporaryDir dir;
    const QString plainFile = dir.filePath(QStringLiteral("plain"));
    QFile plain(plainFile);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Tests run as root, for whom permissions are no obstacle: these defeat
    // root too. sysfs takes no new files from anyone.
    const QString unwritable[] = {
        plainFile,
        plainFile + QStringLiteral("/metrics"),
        dir.filePath(QStringLiteral("missing")),
        dir.filePath(QStringLiteral("missing\nwith a line break")),
        QStringLiteral("/sys"),
    };
    for (const QString& bad : unwritable) {
        MetricsTextfile writer(bad);
        QSignalSpy failures(&writer, &MetricsTextfile::failed);
        // Three failing writes in a row must give a single failed signal.
        for (int i = 0; i < 3; ++i) {
            writer.update(stateWith(2, 0));
            ASSERT_TRUE(settle(writer));
        }
        ASSERT_EQ(failures.count(), 1) << bad.toStdString();
        const QString said = failures[0][0].toString();
        // The message carries the path in its display form, which is how a folder name with a line
        // break still yields a one-line message.
        EXPECT_TRUE(said.contains(processNameForDisplay(writer.filePath()))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("cannot be written: "))) << said.toStdString();
        EXPECT_FALSE(said.contains(u'\n')) << said.toStdString();

        // Another folder is worth its own word, good or bad.
        writer.setDirectory(dir.path());
        ASSERT_TRUE(settle(writer));
        // No update() was made after the change of folder: the writer has to remember the last
        // state and write it to the new place by itself.
        EXPECT_EQ(contents(writer.filePath()), formatMetrics(stateWith(2, 0)));
        // Going back to the bad folder is a change again, so its failure is reported a second time
        // and the count reaches 2.
        writer.setDirectory(bad);
        ASSERT_TRUE(settle(writer));
        EXPECT_EQ(failures.count(), 2) << bad.toStdString();
        // Otherwise the next round could find this round's file, which has the same contents, and
        // pass without a write.
        QFile::remove(dir.filePath(MetricsTextfile::fileName()));
    }

    // The same folder failing, then writable, then failing again.
    const QString folder = dir.filePath(QStringLiteral("comes-and-goes"));
    // A plain file where the folder should be makes every write below it fail, for root as well.
    ASSERT_TRUE(QFile(folder).open(QIODevice::WriteOnly));
    MetricsTextfile writer(folder);
    QSignalSpy failures(&writer, &MetricsTextfile::failed);
    writer.update(stateWith(1, 0));
    ASSERT_TRUE(settle(writer));
    ASSERT_EQ(failures.count(), 1);
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkdir(folder));
    // The folder setting never changes in this part, so it is this successful write alone that
    // allows the next failure to be reported.
    writer.update(stateWith(1, 1));
    ASSERT_TRUE(settle(writer));
    EXPECT_EQ(contents(writer.filePath()), formatMetrics(stateWith(1, 1)));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QFile(folder).open(QIODevice::WriteOnly));
    writer.update(stateWith(1, 2));
    ASSERT_TRUE(settle(writer));
    EXPECT_EQ(failures.count(), 2);
}

TEST(MetricsWriter, NoDirectoryWritesNothing)
{
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    // With the temporary folder as the current one, a writer that took its empty directory for a
    // relative path would leave a file where the test looks.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    {
        MetricsTextfile writer;
        QSignalSpy failures(&writer, &MetricsTextfile::failed);
        writer.update(stateWith(2, 0));
        EXPECT_FALSE(writer.busy());
        EXPECT_TRUE(writer.filePath().isEmpty());

        // Set, then emptied again: the file stays as last written.
        writer.setDirectory(dir.path());
        // The state given while there was no folder is written as soon as one is set.
        ASSERT_TRUE(settle(writer));
        const QByteArray written = contents(writer.filePath());
        EXPECT_EQ(written, formatMetrics(stateWith(2, 0)));
        writer.setDirectory(QString());
        // A different alert count, so if this state were written after all, the comparison with
        // the earlier bytes would show it.
        writer.update(stateWith(2, 5));
        EXPECT_FALSE(writer.busy());
        EXPECT_EQ(contents(dir.filePath(MetricsTextfile::fileName())), written);
        EXPECT_EQ(failures.count(), 0);
    }
    // Checked after the writer is destroyed, so its destruction must not leave anything extra
    // behind either.
    EXPECT_EQ(namesIn(dir.path()), QStringList{MetricsTextfile::fileName()});
    QDir::setCurrent(before);
}
