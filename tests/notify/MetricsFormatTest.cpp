/*
 * Pins the text that formatMetrics makes from a MetricsState, and how MetricsEntry::fromEntryText
 * turns a watch entry's text back into a MetricsEntry. The formatting tests fill a state by hand,
 * format it in memory and compare either the whole text or the sample lines of one family, which
 * samples() picks out. Between them they cover which families appear for which known values, the
 * escaping of names, the numbering of entries whose labels coincide, and the longest output. No
 * file is written and the tests share no state, so they can run in any order.
 */
#include "notify/MetricsTextfile.h"

#include <QByteArrayList>

#include <gtest/gtest.h>

#include <limits>

using namespace wardkeep;

namespace {

// Leaves startsProgram and programStarts at their defaults, so a test that wants a program-starts
// sample sets both on the returned entry. Passing std::nullopt for processes stands for an entry
// that no check has looked at yet.
MetricsEntry entry(const QString& name, Condition condition, MatchMode match, std::optional<qint64> processes,
                   quint64 alerts = 0)
{
    MetricsEntry e;
    e.name = name;
    e.condition = condition;
    e.match = match;
    e.processes = processes;
    e.alerts = alerts;
    return e;
}

// The sample lines of one family, comments left out.
QByteArrayList samples(const QByteArray& text, const QByteArray& family)
{
    // The character after the family name must be '{' or a space. That keeps a family from also
    // catching a longer name that begins with it, and HELP and TYPE lines drop out because they
    // start with '#'. Lines keep the order they have in the text, so callers can address them by
    // entry position.
    QByteArrayList lines;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(family + '{') || line.startsWith(family + ' '))
            lines.append(line);
    }
    return lines;
}

} // namespace

// Compares the full text, so the order of families, the order of entries and the final line break
// all count.
TEST(MetricsFormat, WholeFile)
{
    MetricsState state;
    state.monitoring = true;
    // Milliseconds become seconds with exactly three decimals: 1766000000250 is written as
    // 1766000000.250, trailing zero included.
    state.lastCheckMsecs = 1'766'000'000'250;
    state.intervalMinutes = 5;
    MetricsEntry server =
        entry(QStringLiteral("webhook_server.py"), Condition::NotFound, MatchMode::CommandLine, 0, 3);
    // Only an entry with startsProgram set gets a wardkeep_entry_program_starts_total sample, so
    // of the three entries here just this one shows up in that family.
    server.startsProgram = true;
    server.programStarts = 2;
    // The first two entries hold for opposite reasons: NotFound with 0 processes, and Found with
    // 2. The third has no process count, so it is left out of the holds and processes families but
    // still reports its alert counter as 0.
    state.entries = {
        server,
        entry(QStringLiteral("Xorg"), Condition::Found, MatchMode::Exact, 2),
        // Listed after the last check: nothing is claimed about it yet.
        entry(QStringLiteral("game"), Condition::Found, MatchMode::Contains, std::nullopt),
    };
    EXPECT_EQ(formatMetrics(state).toStdString(),
              R"(# HELP wardkeep_monitoring 1 while Wardkeep is monitoring, 0 while it is off.
# TYPE wardkeep_monitoring gauge
wardkeep_monitoring 1
# HELP wardkeep_last_check_timestamp_seconds When Wardkeep last checked the running processes, in seconds since the Unix epoch.
# TYPE wardkeep_last_check_timestamp_seconds gauge
wardkeep_last_check_timestamp_seconds 1766000000.250
# HELP wardkeep_interval_minutes Minutes between two checks.
# TYPE wardkeep_interval_minutes gauge
wardkeep_interval_minutes 5
# HELP wardkeep_entry_holds 1 when the watch entry's condition held at the last check, so that it would alert.
# TYPE wardkeep_entry_holds gauge
wardkeep_entry_holds{entry="webhook_server.py",condition="not_found",match="command_line"} 1
wardkeep_entry_holds{entry="Xorg",condition="found",match="exact"} 1
# HELP wardkeep_entry_processes Running processes the watch entry matched at the last check.
# TYPE wardkeep_entry_processes gauge
wardkeep_entry_processes{entry="webhook_server.py",condition="not_found",match="command_line"} 0
wardkeep_entry_processes{entry="Xorg",condition="found",match="exact"} 2
# HELP wardkeep_entry_alerts_total Alerts the watch entry raised since Wardkeep started.
# TYPE wardkeep_entry_alerts_total counter
wardkeep_entry_alerts_total{entry="webhook_server.py",condition="not_found",match="command_line"} 3
wardkeep_entry_alerts_total{entry="Xorg",condition="found",match="exact"} 0
wardkeep_entry_alerts_total{entry="game",condition="found",match="partial"} 0
# HELP wardkeep_entry_program_starts_total Times the watch entry started its program since Wardkeep started.
# TYPE wardkeep_entry_program_starts_total counter
wardkeep_entry_program_starts_total{entry="webhook_server.py",condition="not_found",match="command_line"} 2
)");

    // Off, before any check, with no number in the interval box and no list:
    // only what is known.
    EXPECT_EQ(formatMetrics(MetricsState{}).toStdString(),
              R"(# HELP wardkeep_monitoring 1 while Wardkeep is monitoring, 0 while it is off.
# TYPE wardkeep_monitoring gauge
wardkeep_monitoring 0
)");
}

// A watch entry's name is free text that ends up inside a quoted label. If a quote, backslash or
// line break went through raw, the name could close the label early or start a sample line of its
// own.
TEST(MetricsFormat, NamesCannotBreakOutOfTheirLabel)
{
    struct Case
    {
        QString name;
        QByteArray label;
    };
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // "\x01c" would be one escape, while "\x01" "c" is a control character and then a letter. The
    // expected labels spell out the UTF-8 bytes, so U+FFFD appears as EF BF BD.
    const Case cases[] = {
        {QStringLiteral("say \"hi\""), R"(say \"hi\")"},
        {QStringLiteral(R"(C:\tools\x)"), R"(C:\\tools\\x)"},
        // The format has no escape for a tab: it is an ordinary character
        // inside the quotes, and an exact name is what a query matches.
        {QStringLiteral("a\tb"), "a\tb"},
        {QStringLiteral("a\nb"), R"(a\nb)"},
        {QStringLiteral("} 1\nforged 1"), R"(} 1\nforged 1)"},
        {QStringLiteral("x\"} 1\nwardkeep_monitoring{a=\"b"), R"(x\"} 1\nwardkeep_monitoring{a=\"b)"},
        // Line breaks the format does not know, kept as they are.
        {QStringView(u"a\u2028b").toString(), "a\xE2\x80\xA8"
                                              "b"},
        // Control characters without an escape, and a lone surrogate, which
        // UTF-8 cannot carry, become U+FFFD.
        {QStringLiteral("a\rb\x01"
                        "c\x7F"),
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c\xEF\xBF\xBD"},
        {QStringView(u"nel\u0085").toString(), "nel\xEF\xBF\xBD"},
        {QStringLiteral("half") + QChar(0xD800) + QLatin1Char('x'), "half\xEF\xBF\xBDx"},
        {QStringView(u"caf\u00e9 \u65e5 \U0001F600").toString(), "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        MetricsState state;
        // Found with one process gives a holds value of 1. Last check, interval and startsProgram
        // stay unset, so their families add no lines to the count below.
        state.entries = {entry(c.name, Condition::Found, MatchMode::Exact, 1)};
        const QByteArray text = formatMetrics(state);
        // Comparing the whole list, not just looking for the expected line, also catches a name
        // that managed to add a second sample to the family.
        EXPECT_EQ(samples(text, "wardkeep_entry_holds"),
                  QByteArrayList{"wardkeep_entry_holds{entry=\"" + c.label +
                                 R"(",condition="found",match="exact"} 1)"})
            << text.toStdString();
        // Nothing more than the families' own lines: 3 for monitoring, then a
        // HELP, a TYPE and one sample for each of the three entry families.
        EXPECT_EQ(text.count('\n'), 12) << text.toStdString();
        // Decoding replaces malformed bytes with U+FFFD, so encoding the result again gives the
        // same bytes only if the text was valid UTF-8 to begin with.
        EXPECT_TRUE(QString::fromUtf8(text).toUtf8() == text) << "not valid UTF-8";
    }
}

// Two samples of one family with identical labels would name the same series. Entries whose name,
// condition and match coincide therefore get an index label, counted from 1 in list order, and
// entries that are unique get none.
TEST(MetricsFormat, EntriesSharingLabelsAreNumbered)
{
    MetricsState state;
    MetricsEntry firstRestart = entry(QStringLiteral("cron"), Condition::NotFound, MatchMode::Exact, 0, 1);
    firstRestart.startsProgram = true;
    firstRestart.programStarts = 1;
    // The copy keeps the alert count of 1, so in the alerts family only the index tells the two
    // apart. The differing start counts, 1 and 4, then show that each index stays with its own
    // entry.
    MetricsEntry secondRestart = firstRestart;
    secondRestart.programStarts = 4;
    state.entries = {
        firstRestart,
        entry(QStringLiteral("cron"), Condition::Found, MatchMode::Exact, 0),
        entry(QStringLiteral("Cron"), Condition::NotFound, MatchMode::Exact, 0),
        secondRestart,
        // Two names that differ only where they are made U+FFFD.
        entry(QStringLiteral("tool\r"), Condition::Found, MatchMode::Contains, 0),
        entry(QStringLiteral("tool\x01"), Condition::Found, MatchMode::Contains, 0),
    };
    // Comparison goes by the labels as written: "cron" and "Cron" stay distinct, while "tool\r"
    // and "tool\x01" both become "tool" plus U+FFFD and have to be numbered.
    const QByteArray text = formatMetrics(state);
    EXPECT_EQ(
        samples(text, "wardkeep_entry_alerts_total"),
        (QByteArrayList{
            R"(wardkeep_entry_alerts_total{entry="cron",condition="not_found",match="exact",index="1"} 1)",
            R"(wardkeep_entry_alerts_total{entry="cron",condition="found",match="exact"} 0)",
            R"(wardkeep_entry_alerts_total{entry="Cron",condition="not_found",match="exact"} 0)",
            R"(wardkeep_entry_alerts_total{entry="cron",condition="not_found",match="exact",index="2"} 1)",
            "wardkeep_entry_alerts_total{entry=\"tool\xEF\xBF\xBD\",condition=\"found\",match=\"partial\","
            "index=\"1\"} 0",
            "wardkeep_entry_alerts_total{entry=\"tool\xEF\xBF\xBD\",condition=\"found\",match=\"partial\","
            "index=\"2\"} 0",
        }))
        << text.toStdString();
    // The numbering must agree between families, so that index 2 means the same entry here as in
    // the alerts above.
    EXPECT_EQ(
        samples(text, "wardkeep_entry_program_starts_total"),
        (QByteArrayList{
            R"(wardkeep_entry_program_starts_total{entry="cron",condition="not_found",match="exact",index="1"} 1)",
            R"(wardkeep_entry_program_starts_total{entry="cron",condition="not_found",match="exact",index="2"} 4)",
        }));
}

TEST(MetricsFormat, EntryTextReadAsTheCheckPassReadsIt)
{
    struct Case
    {
        QString text;
        // Empty when the text must be rejected as a whole.
        std::optional<MetricsEntry> read;
    };
    // Sets just the four fields that come from the entry's text; the counters are not compared.
    const auto read = [](const char* name, Condition condition, MatchMode match, bool startsProgram) {
        MetricsEntry e;
        e.name = QString::fromUtf8(name);
        e.condition = condition;
        e.match = match;
        e.startsProgram = startsProgram;
        return std::optional<MetricsEntry>(e);
    };
    // The fields are separated by " - ", so a program of "/a - b" splits into a fifth field and
    // the entry counts as starting nothing. The composed cases check that what composeWatchEntry
    // writes is read back with the same meaning.
    const Case cases[] = {
        {composeWatchEntry(QStringLiteral("Firefox"), Condition::Found, MatchMode::Exact, QString()),
         read("Firefox", Condition::Found, MatchMode::Exact, false)},
        {composeWatchEntry(QStringLiteral("webhook_server.py"), Condition::NotFound, MatchMode::CommandLine,
                           QStringLiteral("/srv/start-webhook")),
         read("webhook_server.py", Condition::NotFound, MatchMode::CommandLine, true)},
        {composeWatchEntry(QStringLiteral("Dropbox"), Condition::NotFound, MatchMode::Contains, QString()),
         read("Dropbox", Condition::NotFound, MatchMode::Contains, false)},
        // A "found" entry never starts its program.
        {composeWatchEntry(QStringLiteral("game"), Condition::Found, MatchMode::Contains,
                           QStringLiteral("/bin/x")),
         read("game", Condition::Found, MatchMode::Contains, false)},
        // Written by hand: any case, a match field the pass takes as partial,
        // a blank program, and one the pass never takes (a fifth field).
        {QStringLiteral("sshd - NOT FOUND - EXACT MATCH"),
         read("sshd", Condition::NotFound, MatchMode::Exact, false)},
        {QStringLiteral("sshd - not found - whatever - "),
         read("sshd", Condition::NotFound, MatchMode::Contains, false)},
        {QStringLiteral("sshd - not found - exact match - /a - b"),
         read("sshd", Condition::NotFound, MatchMode::Exact, false)},
        // The pass stops at these, or passes them over.
        {QStringLiteral("sshd"), std::nullopt},
        {QStringLiteral("sshd - not found"), std::nullopt},
        {QStringLiteral("sshd - maybe - exact match"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<MetricsEntry> got = MetricsEntry::fromEntryText(c.text);
        // Must come before the comparisons, which dereference both optionals; a mismatch ends the
        // test here. Once the two agree, an empty result means a correctly rejected text and there
        // is nothing more to compare.
        ASSERT_EQ(got.has_value(), c.read.has_value()) << c.text.toStdString();
        if (!got)
            continue;
        EXPECT_EQ(got->name, c.read->name) << c.text.toStdString();
        EXPECT_EQ(got->condition, c.read->condition) << c.text.toStdString();
        EXPECT_EQ(got->match, c.read->match) << c.text.toStdString();
        EXPECT_EQ(got->startsProgram, c.read->startsProgram) << c.text.toStdString();
    }
}

// The text is written into room worked out beforehand: the widest names and
// values must fit it.
TEST(MetricsFormat, WidestNamesAndValues)
{
    MetricsState state;
    // A negative time needs care with the sign: dividing -1500 by 1000 leaves -1 and a remainder
    // of -500, yet the text must read -1.500 with a single minus.
    state.lastCheckMsecs = -1'500;
    state.intervalMinutes = -32768;
    // Each unit of these names takes the most bytes it can: an escape, U+FFFD.
    const QString escapes(300, u'"');
    // A lone low surrogate is one UTF-16 unit but three bytes as U+FFFD, so 300 of them take 900
    // bytes; 300 quotes take 600 once escaped.
    const QString replaced(300, QChar(0xDC00));
    // Each name is listed twice so that the index label is added as well, which makes the label
    // set longer still.
    for (const QString& name : {escapes, replaced, escapes, replaced}) {
        // Both extremes take 20 characters, the minimum because of its sign. A negative process
        // count has no meaning here beyond its width.
        MetricsEntry e = entry(name, Condition::NotFound, MatchMode::CommandLine,
                               std::numeric_limits<qint64>::min(), std::numeric_limits<quint64>::max());
        e.startsProgram = true;
        e.programStarts = std::numeric_limits<quint64>::max();
        state.entries.append(e);
    }
    const QByteArray text = formatMetrics(state);
    EXPECT_TRUE(text.contains("wardkeep_last_check_timestamp_seconds -1.500\n"));
    EXPECT_TRUE(text.contains("wardkeep_interval_minutes -32768\n"));
    QByteArray doubled;
    for (int i = 0; i < 300; ++i)
        doubled += "\\\"";
    // Position 2 is the second entry named with quotes, hence index 2. QList::value returns an
    // empty array when the position does not exist, so a missing sample fails the comparison
    // instead of reading out of range.
    EXPECT_EQ(samples(text, "wardkeep_entry_processes").value(2),
              "wardkeep_entry_processes{entry=\"" + doubled +
                  R"(",condition="not_found",match="command_line",index="2"} -9223372036854775808)");
    EXPECT_EQ(samples(text, "wardkeep_entry_program_starts_total").value(3),
              "wardkeep_entry_program_starts_total{entry=\"" + QByteArray("\xEF\xBF\xBD").repeated(300) +
                  R"(",condition="not_found",match="command_line",index="2"} 18446744073709551615)");
}
