// How many processes each entry matches, for the metrics: the counts the
// check pass would find, entry by entry, for every match mode.

#include "engine/EntryMatchCount.h"
#include "engine/CheckPass.h"

#include <gtest/gtest.h>

using namespace wardkeep;

namespace {

// Sorted and lower-cased as a snapshot gives them, with command lines: one
// that could not be read (the name stands in), one with capitals.
ProcessTable busyDesktop()
{
    ProcessTable table;
    const QList<std::pair<const char*, const char*>> rows = {
        {"a-very-long-process-name-that-goes-past-forty-characters", "/opt/long/run"},
        {"bash", "bash"},
        {"bash", ""},
        {"python3", "/usr/bin/python3 /srv/Webhook_Server.py --port 8080"},
        {"python3", "python3 -m http.server"},
        {"sshd", "sshd: /usr/sbin/sshd -D [listener]"},
        {"\u00e4rger", "\u00e4rger --Stur"},
    };
    for (const auto& [name, line] : rows) {
        table.names.append(QString::fromUtf8(name));
        table.commandLines.append(QString::fromUtf8(line));
        table.pids.append(1000 + table.pids.size());
    }
    return table;
}

} // namespace

TEST(EntryMatchCount, CountsWhatThePassWouldFindInEveryMode)
{
    struct Case
    {
        const char* entry;
        qint64 processes;
    };
    const Case cases[] = {
        {"bash - Found  - Exact Match ", 2},
        {"BASH - Not Found  - Exact Match  - /usr/bin/true", 2},
        {"bas - Found  - Exact Match ", 0},
        {"bash  - Found  - Exact Match ", 0},
        // A part that comes twice in one name is still one process.
        {"s - Found  - Contains ", 4},
        {"py - Not Found  - Partial Match ", 2},
        {" - Found  - Contains ", 7},
        {"past-forty - Found  - Contains ", 1},
        {"\u00c4RG - Found  - Contains ", 1},
        {"webhook_server.py - Not Found  - Command Line ", 1},
        {"HTTP.SERVER - Found  - Command Line ", 1},
        // The process whose line could not be read is looked at by its name.
        {"bash - Found  - Command Line ", 2},
        {"stur - Found  - Command Line ", 1},
        {"nowhere - Found  - Command Line ", 0},
        // Entries the pass passes over or cannot read.
        {"bash", EntryMatchCounter::Unread},
        {"bash - maybe  - Exact Match ", EntryMatchCounter::Unread},
    };
    QStringList entries;
    for (const Case& c : cases)
        entries.append(QString::fromUtf8(c.entry));
    const ProcessTable table = busyDesktop();

    EntryMatchCounter counter;
    // The second count of the same list answers from what the first kept.
    for (int round = 0; round < 2; ++round) {
        const std::vector<qint64>& counts = counter.count(entries, table);
        ASSERT_EQ(counts.size(), size_t(entries.size()));
        for (qsizetype i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(entries[i].toStdString());
            EXPECT_EQ(counts[size_t(i)], cases[i].processes);
            if (cases[i].processes != EntryMatchCounter::Unread) {
                EXPECT_EQ(counts[size_t(i)], processesFoundBy(entries[i], table).size());
            }
        }
    }
}

TEST(EntryMatchCount, ANewSnapshotOfTheSameListIsCountedAfresh)
{
    const QStringList entries = {QStringLiteral("bash - Found  - Exact Match "),
                                 QStringLiteral("sh - Found  - Contains "),
                                 QStringLiteral("python3 - Found  - Command Line ")};
    EntryMatchCounter counter;
    ProcessTable table = busyDesktop();
    EXPECT_EQ(counter.count(entries, table), (std::vector<qint64>{2, 3, 2}));

    // One bash and one python ended; the command lines' text changed.
    table.names.removeAt(2);
    table.commandLines.removeAt(2);
    table.names.removeAt(2);
    table.commandLines.removeAt(2);
    EXPECT_EQ(counter.count(entries, table), (std::vector<qint64>{1, 2, 1}));
    EXPECT_EQ(counter.count(entries, ProcessTable{}), (std::vector<qint64>{0, 0, 0}));

    // Thousands of short-lived names come and go: what is kept of them is let
    // go, and the counts stay right.
    ProcessTable many;
    for (int i = 0; i < 3000; ++i)
        many.names.append(QStringLiteral("job-%1-sh").arg(i, 4, 10, QLatin1Char('0')));
    EXPECT_EQ(counter.count(entries, many), (std::vector<qint64>{0, 3000, 0}));
    EXPECT_EQ(counter.count(entries, busyDesktop()), (std::vector<qint64>{2, 3, 2}));
}
