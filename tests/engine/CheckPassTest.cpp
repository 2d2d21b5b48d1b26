#include "engine/CheckPass.h"
#include "base/SystemError.h"
#include "engine/ProcessSnapshot.h"
#include "engine/WatchEntry.h"
#include "engine/WatchList.h"
#include "engine/checkpass/EntryReading.h"
#include "tests/engine/PlainWalk.h"
#include "tests/engine/RunningProbes.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <string>

#include "tests/base/QtPrinters.h"

#include <gtest/gtest.h>

using namespace wardkeep;

namespace {

void expectSameOutcome(const CheckOutcome& got, const CheckOutcome& want, const QString& context)
{
    EXPECT_EQ(got.alertRaised, want.alertRaised) << context.toStdString();
    EXPECT_EQ(got.entryIndex, want.entryIndex) << context.toStdString();
    EXPECT_EQ(got.currentEntry, want.currentEntry) << context.toStdString();
    EXPECT_EQ(got.program, want.program) << context.toStdString();
    EXPECT_EQ(got.failure.has_value(), want.failure.has_value()) << context.toStdString();
    EXPECT_EQ(got.examined, want.examined) << context.toStdString();
    ASSERT_EQ(got.held.size(), want.held.size()) << context.toStdString();
    for (qsizetype i = 0; i < got.held.size(); ++i) {
        EXPECT_EQ(got.held[i].entryIndex, want.held[i].entryIndex) << context.toStdString();
        EXPECT_EQ(got.held[i].entry, want.held[i].entry) << context.toStdString();
        EXPECT_EQ(got.held[i].missing, want.held[i].missing) << context.toStdString();
        EXPECT_EQ(got.held[i].program, want.held[i].program) << context.toStdString();
    }
}

// The seed of this run's random lists, printed with every failure of a test
// that draws them; WARDKEEP_TEST_SEED=<seed> draws the same lists again.
quint32 runSeed()
{
    static const quint32 seed = [] {
        bool given = false;
        const uint replay = qEnvironmentVariable("WARDKEEP_TEST_SEED").toUInt(&given);
        return given ? quint32(replay) : QRandomGenerator::system()->generate();
    }();
    return seed;
}

QRandomGenerator* randomSource()
{
    static QRandomGenerator generator;
    return &generator;
}

QString pick(const QStringList& choices)
{
    return choices.at(randomSource()->bounded(int(choices.size())));
}

// Non-ASCII letters too: "\u0130" lower-cases to two code units.
QString randomLetters(int maxLength)
{
    QString text;
    const int length = randomSource()->bounded(maxLength + 1);
    for (int i = 0; i < length; ++i)
        text += pick({"a", "b", "c", "A", "\u00c9", "\u0130"});
    return text;
}

// Tails of every length up to well past what the index packs into one
// integer (about 20 characters when names use only a handful of letters),
// so that texts share more than that and differ just before, at or after it.
QString randomTail(const QStringList& ends)
{
    if (randomSource()->bounded(3) == 0)
        return {};
    return QString(randomSource()->bounded(36), u'a') + pick(ends);
}

QString randomEntry()
{
    auto* random = randomSource();
    QString entry = randomLetters(3) + randomTail({"", "b"});
    if (random->bounded(8) == 0)
        entry += pick({" ", " - ", "-"});
    const int fields = 1 + random->bounded(5);
    if (fields >= 2)
        entry += " - " + pick({"Found ", "Not Found ", " found", "NOT FOUND  ", "\tfound", "maybe", ""});
    if (fields >= 3)
        entry += " - " + pick({"Exact Match ", "Contains ", " exact match", "exact match\t", "other", ""});
    for (int f = 4; f <= fields; ++f)
        entry += " - " + pick({"/opt/Run", " /bin/X y ", ""});
    return entry;
}

// Every test here starts the random lists afresh from the run's seed, so a
// failing one replays alone (--gtest_filter) as it failed among the others.
class CheckPass : public ::testing::Test
{
protected:
    CheckPass() { randomSource()->seed(runSeed()); }

private:
    ::testing::ScopedTrace m_seed{__FILE__, __LINE__,
                                  "replay with WARDKEEP_TEST_SEED=" + std::to_string(runSeed())};
};

} // namespace

TEST_F(CheckPass, EveryEntryThatHolds)
{
    const struct
    {
        QStringList entries;
        QStringList processes;
        QList<int> held;
        int examined;
    } cases[] = {
        // Both missing entries are told, each with its program.
        {{"a - Not Found  - Exact Match  - /opt/A", "b - Not Found  - Exact Match  - /opt/B"},
         {"c"},
         {0, 1},
         2},
        {{"a - Found  - Contains ", "c - Not Found  - Exact Match ", "d - Not Found  - Exact Match "},
         {"c", "ca"},
         {0, 2},
         3},
        // An entry that cannot be read ends the pass; those held before it
        // still tell the alert, and the pass does not fail.
        {{"a - Found  - Exact Match ", "broken", "z - Not Found  - Contains "}, {"a"}, {0}, 1},
    };
    for (const auto& c : cases) {
        const QString context = c.entries.join(" | ") + " against " + c.processes.join(",");
        const CheckOutcome got = evaluateWatchList(c.entries, c.processes);
        QList<int> held;
        for (const HeldEntry& entry : got.held)
            held.append(entry.entryIndex);
        EXPECT_EQ(held, c.held) << context.toStdString();
        EXPECT_EQ(got.examined, c.examined) << context.toStdString();
        EXPECT_FALSE(got.failure) << context.toStdString();
        EXPECT_EQ(got.entryIndex, c.held.first()) << context.toStdString();
        expectSameOutcome(got, plainWalk(c.entries, c.processes), context);
    }
}

// The pass reads an entry's fields by a search of its own: split as the
// list's own reader splits them, separators that touch or overlap included.
TEST_F(CheckPass, ReadsFieldsAsTheListReaderSplitsThem)
{
    for (const QString text : {"", "-", " - ", " -", "- ", "a - b", "a -- b", " - - ", "a - - - b", "a  -  b",
                               "a-b - found - exact match - /x - y", "x -y - z- w", "a - b -", " -  - "}) {
        const QList<QStringView> want = splitEntryFields(text);
        const checkpass::EntryFields got = checkpass::entryFields(text);
        ASSERT_EQ(got.count, want.size()) << text.toStdString();
        for (int i = 0; i < std::min(got.count, 4); ++i)
            EXPECT_EQ(got.field[i], want[i]) << text.toStdString() << " field " << i;
    }
}

TEST_F(CheckPass, DecidesLikeThePlainWalk)
{
    const struct
    {
        QStringList entries;
        QStringList processes;
        bool alert;
        int index;
        std::optional<QString> program;
        bool failure;
    } cases[] = {
        {{}, {"a.bin"}, false, -1, {}, false},
        // An empty process list: the first "not found" entry wins, "found" never does.
        {{"x - Found  - Exact Match ", "y - Not Found  - Exact Match  - /opt/Y"},
         {},
         true,
         1,
         "/opt/Y",
         false},
        // Exact means the whole name; partial means anywhere in it.
        {{"notepad.exe - Not Found  - Exact Match "}, {"notepad.exe", "notepad2.exe"}, false, -1, {}, false},
        {{"notepad.exe - Not Found  - Exact Match "}, {"notepad2.exe"}, true, 0, {}, false},
        {{"note - Found  - Contains "}, {"notepad.exe"}, true, 0, {}, false},
        {{"note - Not Found  - Contains "}, {"notepad.exe"}, false, -1, {}, false},
        {{"notepad - Found  - Exact Match "}, {"notepad.exe"}, false, -1, {}, false},
        {{"NotePad.EXE - Found  - Exact Match "}, {"notepad.exe"}, true, 0, {}, false},
        {{"notepad.exe  - Found  - Exact Match "}, {"notepad.exe"}, false, -1, {}, false},
        // The first entry met tells the alert (see EveryEntryThatHolds for the rest).
        {{"a - Not Found  - Exact Match  - /opt/A", "b - Not Found  - Exact Match  - /opt/B"},
         {"c"},
         true,
         0,
         "/opt/A",
         false},
        // A program on a "found" entry is never started; five fields start nothing.
        {{"c - Found  - Exact Match  - /opt/C"}, {"c"}, true, 0, {}, false},
        {{"a - Not Found  - Exact Match  - /opt/A - x"}, {"c"}, true, 0, {}, false},
        // A name holding " - " shifts the fields and is passed over.
        {{"a - b - Found  - Exact Match "}, {"a - b"}, false, -1, {}, false},
        // The program keeps its letter case; the rest is compared in lower case.
        {{"Gone - Not Found  - Contains  - /Opt/My Tool/Run -V"},
         {"x"},
         true,
         0,
         "/Opt/My Tool/Run -V",
         false},
        // The name is lowered as part of its entry, where a blank follows it:
        // once Qt changes a letter, it makes a lone high surrogate before a
        // blank U+FFFD.
        {{QString("A") + QChar(0xD906) + " - Found  - Contains "},
         {QString("a") + QChar(0xFFFD)},
         true,
         0,
         {},
         false},
        // An empty name: no process is named that, and it occurs in every name.
        {{" - Found  - Exact Match "}, {"a"}, false, -1, {}, false},
        {{" - Not Found  - Exact Match  - /opt/E"}, {"a", "b"}, true, 0, "/opt/E", false},
        {{" - Found  - Contains "}, {"a"}, true, 0, {}, false},
        {{" - Not Found  - Contains "}, {}, true, 0, {}, false},
        {{" - Found  - Exact Match "}, {QString(), "a"}, true, 0, {}, false},
        {{" - Found  - Contains "}, {QString()}, false, -1, {}, false},
        // No " - " at all fails at that entry every time; later entries are never reached.
        {{"broken", "z - Not Found  - Contains "}, {}, false, 0, {}, true},
        // Two fields fail only when there is a process to compare with.
        {{"a - found"}, {"a"}, false, 0, {}, true},
        {{"a - not found"}, {}, true, 0, {}, false},
    };
    for (const auto& c : cases) {
        const QString context = c.entries.join(" | ") + " against " + c.processes.join(",");
        const CheckOutcome got = evaluateWatchList(c.entries, c.processes);
        EXPECT_EQ(got.alertRaised, c.alert) << context.toStdString();
        EXPECT_EQ(got.entryIndex, c.index) << context.toStdString();
        EXPECT_EQ(got.program, c.program) << context.toStdString();
        EXPECT_EQ(got.failure.has_value(), c.failure) << context.toStdString();
        EXPECT_EQ(got.currentEntry, c.index >= 0 ? c.entries[c.index].toLower() : QString());
        const CheckOutcome want = plainWalk(c.entries, c.processes);
        expectSameOutcome(got, want, context);
        // And with both lookups built before the first entry.
        expectSameOutcome(detail::evaluateWatchList(c.entries, c.processes, {0, 0}), want, context);
    }
}

QStringList randomProcesses(int count)
{
    QStringList processes;
    for (int i = 0; i < count; ++i)
        processes.append(randomLetters(3).toLower() + randomTail({"", "b", "c"}));
    processes.removeAll(QString());
    // Snapshots come sorted, but the pass may not rely on it for its answers.
    if (randomSource()->bounded(2) == 0)
        std::sort(processes.begin(), processes.end());
    return processes;
}

// Where the pass stops walking the names and builds a lookup instead, drawn
// over the whole list: from the first entry, somewhere in it, or never.
detail::LookupSwitch randomSwitch(int entries)
{
    auto* random = randomSource();
    const auto point = [&] { return random->bounded(3) == 0 ? 0 : random->bounded(entries + 2); };
    return {point(), point()};
}

TEST_F(CheckPass, FastPassAgreesWithThePlainWalkOnRandomLists)
{
    auto* random = randomSource();
    for (int round = 0; round < 4000; ++round) {
        QStringList entries;
        const int entryCount = random->bounded(12);
        for (int i = 0; i < entryCount; ++i)
            entries.append(randomEntry());
        const QStringList processes = randomProcesses(random->bounded(8));
        const detail::LookupSwitch at = randomSwitch(entryCount);
        const QString context =
            entries.join(" | ") + " against " + processes.join(",") +
            QStringLiteral(" switching after %1 exact, %2 partial").arg(at.exactAfter).arg(at.partialAfter);
        const CheckOutcome want = plainWalk(entries, processes);
        expectSameOutcome(evaluateWatchList(entries, processes), want, context);
        expectSameOutcome(detail::evaluateWatchList(entries, processes, at), want, context);
        if (HasFailure())
            break;
    }
}

// Long lists whose entries are nearly all passed over, so that the pass's own
// estimate of when to build its lookups is reached well before the entry that
// decides, wherever that one stands.
TEST_F(CheckPass, FastPassAgreesWithThePlainWalkOnLongLists)
{
    auto* random = randomSource();
    for (int round = 0; round < 30; ++round) {
        const QStringList processes = randomProcesses(1 + random->bounded(120));
        const int entryCount = 100 + random->bounded(1500);
        QStringList entries;
        QStringList deciding;
        while (entries.size() < entryCount) {
            const QString entry = randomEntry();
            const CheckOutcome alone = plainWalk({entry}, processes);
            (alone.entryIndex < 0 ? entries : deciding).append(entry);
        }
        // Sometimes none decides and the whole list is examined.
        const int decidingAt = random->bounded(entryCount + entryCount / 8);
        if (decidingAt < entryCount && !deciding.isEmpty())
            entries.insert(decidingAt, deciding.first());
        const QString context = QStringLiteral("%1 entries against %2 processes, deciding at %3")
                                    .arg(entries.size())
                                    .arg(processes.size())
                                    .arg(decidingAt);
        const CheckOutcome want = plainWalk(entries, processes);
        expectSameOutcome(evaluateWatchList(entries, processes), want, context);
        expectSameOutcome(detail::evaluateWatchList(entries, processes, randomSwitch(entryCount)), want,
                          context);
        if (HasFailure())
            break;
    }
}

// A list whose partial names hold more characters than the pass builds an
// automaton of: the suffix index of the process names answers at every check.
TEST_F(CheckPass, ALongListOfLongPartialNamesAgreesAtEveryCheck)
{
    auto* random = randomSource();
    const QStringList processes = randomProcesses(1 + random->bounded(60));
    QStringList entries;
    // 3,000 names of about 27 characters: over 80,000 in all.
    while (entries.size() < 3000) {
        const QString entry = composeWatchEntry(randomLetters(4) + QString(24, u'a') + randomLetters(2),
                                                random->bounded(2) ? Condition::Found : Condition::NotFound,
                                                MatchMode::Contains, "");
        if (plainWalk({entry}, processes).entryIndex < 0)
            entries.append(entry);
    }
    entries.insert(random->bounded(3000),
                   composeWatchEntry(processes.first().right(2), Condition::Found, MatchMode::Contains, ""));
    const CheckOutcome want = plainWalk(entries, processes);
    ASSERT_GE(want.entryIndex, 0);
    for (int check = 0; check < 3; ++check)
        expectSameOutcome(evaluateWatchList(entries, processes), want, QStringLiteral("check %1").arg(check));
}

// Names holding every UTF-16 code unit leave no rank free to end a name with:
// the pass must go on walking them, and answer as before.
TEST_F(CheckPass, FastPassAgreesWithThePlainWalkOnNamesOfEveryCharacter)
{
    QStringList processes;
    for (int first = 0; first < 0x10000; first += 0x100) {
        QString name;
        for (int unit = first; unit < first + 0x100; ++unit)
            name += QChar(char16_t(unit));
        processes.append(name);
    }
    const QStringList entries = {
        composeWatchEntry(QString(QChar(u'\u4e00')) + QChar(u'\u4e01'), Condition::NotFound,
                          MatchMode::Contains, ""),
        composeWatchEntry(QStringLiteral("ba"), Condition::Found, MatchMode::Contains, ""),
        composeWatchEntry(QStringLiteral("xyz"), Condition::NotFound, MatchMode::Contains, "/opt/Run"),
        composeWatchEntry(QString(QChar(u'\ufffe')) + QChar(u'\uffff'), Condition::Found, MatchMode::Contains,
                          ""),
    };
    for (const detail::LookupSwitch at : {detail::LookupSwitch{0, 0}, detail::LookupSwitch{0, 1}})
        expectSameOutcome(detail::evaluateWatchList(entries, processes, at), plainWalk(entries, processes),
                          "");
}

// A table as a snapshot with command lines gives it: names lower-cased and
// sorted, each with its command line, "" where none could be read.
ProcessTable tableOf(std::vector<std::pair<QString, QString>> processes)
{
    std::sort(processes.begin(), processes.end());
    ProcessTable table;
    for (const auto& [name, commandLine] : processes) {
        table.names.append(name);
        table.commandLines.append(commandLine);
    }
    return table;
}

TEST_F(CheckPass, CommandLineEntriesLookAtTheWholeCommandLine)
{
    EXPECT_EQ(composeWatchEntry("webhook_server.py", Condition::Found, MatchMode::CommandLine, ""),
              "webhook_server.py - Found  - Command Line ");
    EXPECT_EQ(composeWatchEntry("backup.sh", Condition::NotFound, MatchMode::CommandLine, "/path/prog"),
              "backup.sh - Not Found  - Command Line  - /path/prog");

    const ProcessTable desktop = tableOf({
        {"python3.11", "/usr/bin/python3 /srv/Hooks/Webhook_Server.py --port 8080"},
        {"node", "node server.js"},
        {"bash", "bash /home/ann/backup.sh --full"},
        {"kworker", ""},
    });
    const struct
    {
        QString name;
        MatchMode mode;
        bool running;
    } cases[] = {
        // Letter case aside, anywhere in the line: start, middle, end.
        {"WEBHOOK_server.py", MatchMode::CommandLine, true},
        {"/usr/bin/python3", MatchMode::CommandLine, true},
        {"--port 8080", MatchMode::CommandLine, true},
        {"server.py --port", MatchMode::CommandLine, true},
        // Exact Match and Contains still look at the executable name only.
        {"webhook_server.py", MatchMode::Exact, false},
        {"webhook_server.py", MatchMode::Contains, false},
        {"python3.11", MatchMode::Exact, true},
        // Arguments are joined by one blank; nothing spans two processes.
        {"server.py  --port", MatchMode::CommandLine, false},
        {"--fullnode", MatchMode::CommandLine, false},
        // Where no command line could be read, the name stands in for it.
        {"kwork", MatchMode::CommandLine, true},
        {"python3.11", MatchMode::CommandLine, false},
        // An empty name occurs in every process.
        {"", MatchMode::CommandLine, true},
    };
    for (const auto& c : cases) {
        for (const Condition condition : {Condition::Found, Condition::NotFound}) {
            const QStringList entries = {composeWatchEntry(c.name, condition, c.mode, "/opt/Start It")};
            const QString context = entries[0];
            const CheckOutcome want = plainWalk(entries, desktop);
            EXPECT_EQ(want.alertRaised, c.running == (condition == Condition::Found))
                << context.toStdString();
            expectSameOutcome(evaluateWatchList(entries, desktop), want, context);
            expectSameOutcome(detail::evaluateWatchList(entries, desktop, {0, 0, 0}), want, context);
        }
    }

    // A list written by this version, read against names alone (an older
    // snapshot, a source without command lines): a partial match on names.
    const QStringList entries = {composeWatchEntry("hon3", Condition::Found, MatchMode::CommandLine, "")};
    EXPECT_TRUE(evaluateWatchList(entries, QStringList{"python3.11"}).alertRaised);
    EXPECT_TRUE(evaluateWatchList(entries, desktop).alertRaised);
}

// Command lines of every kind of text: drawn from a few words, so that names
// taken from them or made up alike both hit and miss, now and then with a
// run of rare code units, and now and then unreadable.
QString randomCommandLine(const QStringList& words)
{
    auto* random = randomSource();
    QString line;
    const int parts = random->bounded(6);
    for (int i = 0; i < parts; ++i) {
        if (!line.isEmpty())
            line += u' ';
        if (random->bounded(6) == 0) {
            const int first = random->bounded(0x10000);
            for (int unit = first; unit < std::min(first + 40, 0x10000); ++unit)
                line += QChar(char16_t(unit));
        } else {
            line += pick(words);
        }
    }
    return line;
}

// A name for an entry: a piece of some command line (its start, middle or
// end, or all of it), of a process name, or made up.
QString randomCommandLineName(const ProcessTable& table, const QStringList& words)
{
    auto* random = randomSource();
    QString source;
    switch (random->bounded(4)) {
    case 0:
        return randomLetters(3) + pick(words).left(random->bounded(4));
    case 1:
        source = table.names.isEmpty() ? QString() : pick(table.names);
        break;
    default:
        source = table.commandLines.isEmpty() ? QString() : pick(table.commandLines);
    }
    const int from = source.isEmpty() ? 0 : random->bounded(int(source.size()));
    const int length = random->bounded(int(source.size()) - from + 1);
    switch (random->bounded(3)) {
    case 0:
        return source.left(length);
    case 1:
        return source.mid(from, length);
    default:
        return source.right(length);
    }
}

TEST_F(CheckPass, FastPassAgreesWithThePlainWalkOnCommandLines)
{
    auto* random = randomSource();
    const QStringList words = {"python3",
                               "/usr/bin/python3",
                               "Webhook_Server.py",
                               "--port",
                               "8080",
                               "node",
                               "server.js",
                               "-jar",
                               "App.jar",
                               "a",
                               "\u0130nit",
                               "caf\u00c9",
                               "-",
                               " - ",
                               ""};
    for (int round = 0; round < 1500; ++round) {
        std::vector<std::pair<QString, QString>> processes;
        const int processCount = random->bounded(10);
        for (int i = 0; i < processCount; ++i) {
            const QString name = randomLetters(3).toLower() + randomTail({"", "b", "c"});
            if (!name.isEmpty())
                processes.emplace_back(name, random->bounded(5) == 0 ? QString() : randomCommandLine(words));
        }
        const ProcessTable table = tableOf(processes);
        // Long lists now and then, so that the pass's own estimate of when to
        // scan is reached before the entry that decides.
        const int entryCount = random->bounded(8) == 0 ? 100 + random->bounded(300) : random->bounded(12);
        QStringList entries;
        for (int i = 0; i < entryCount; ++i) {
            if (random->bounded(2) == 0) {
                entries.append(randomEntry());
                continue;
            }
            QString entry = randomCommandLineName(table, words) + " - " +
                            pick({"Found ", "Not Found ", " found", "NOT FOUND  "}) + " - " +
                            pick({"Command Line ", " command line", "COMMAND LINE  ", "Command  Line"});
            if (random->bounded(3) == 0)
                entry += " - " + pick({"/opt/Run", ""});
            entries.append(entry);
        }
        detail::LookupSwitch at = randomSwitch(entryCount);
        at.commandLineAfter = random->bounded(3) == 0 ? 0 : random->bounded(entryCount + 2);
        const QString context = entries.join(" | ") + " against " + table.commandLines.join(",") +
                                QStringLiteral(" switching after %1").arg(at.commandLineAfter);
        const CheckOutcome want = plainWalk(entries, table);
        expectSameOutcome(evaluateWatchList(entries, table), want, context);
        expectSameOutcome(detail::evaluateWatchList(entries, table, at), want, context);
        // Without command lines, the same entries look at the names.
        expectSameOutcome(evaluateWatchList(entries, table.names), plainWalk(entries, table.names), context);
        if (HasFailure())
            break;
    }
}

// One list checked again and again while processes start and end: what the
// pass keeps between checks of a list (its automaton, the command lines it
// has seen, what it has walked so far) never changes an answer.
TEST_F(CheckPass, AListCheckedAgainAndAgainAgreesEveryTime)
{
    auto* random = randomSource();
    const QStringList words = {"python3", "/srv/Hook.py", "--port", "8080", "node",
                               "app.js",  "\u0130nit",    "-",      "a"};
    const auto someProcess = [&] {
        return std::make_pair(randomLetters(2).toLower() + "x",
                              random->bounded(6) == 0 ? QString() : randomCommandLine(words));
    };
    for (int round = 0; round < 20; ++round) {
        std::vector<std::pair<QString, QString>> processes;
        for (int i = 0; i < 8; ++i)
            processes.push_back(someProcess());
        QStringList entries;
        for (int i = 1 + random->bounded(12); i > 0; --i) {
            const QString name = randomCommandLineName(tableOf(processes), words);
            entries.append(composeWatchEntry(
                name, random->bounded(2) ? Condition::Found : Condition::NotFound,
                random->bounded(5) ? MatchMode::CommandLine : MatchMode::Contains, "/opt/Run"));
        }
        for (int check = 0; check < 40; ++check) {
            if (!processes.empty() && random->bounded(3) == 0)
                processes.erase(processes.begin() + random->bounded(int(processes.size())));
            if (random->bounded(3) == 0)
                processes.push_back(someProcess());
            const ProcessTable table = tableOf(processes);
            const QString context = QStringLiteral("check %1 of ").arg(check) + entries.join(" | ") +
                                    " against " + table.commandLines.join(",");
            expectSameOutcome(evaluateWatchList(entries, table), plainWalk(entries, table), context);
        }
        if (HasFailure())
            break;
    }
}

// Command lines that hold every UTF-16 code unit between them, looked for
// by a few names (through the automaton) and by names that use so many
// characters that no table can hold theirs (walked instead).
TEST_F(CheckPass, FastPassAgreesWithThePlainWalkOnCommandLinesOfEveryCharacter)
{
    std::vector<std::pair<QString, QString>> processes;
    QStringList everyName;
    for (int first = 0; first < 0x10000; first += 0x100) {
        QString line;
        for (int unit = first; unit < first + 0x100; ++unit)
            line += QChar(char16_t(unit));
        processes.emplace_back(QStringLiteral("p%1").arg(first), line);
        everyName.append(composeWatchEntry(line.mid(17, 200), Condition::Found, MatchMode::CommandLine, ""));
    }
    const ProcessTable table = tableOf(processes);
    // Latin letters in both cases, "\u0130" among them, which lower-cases to two units.
    const QString block = table.commandLines[table.names.indexOf("p256")];
    const QString next = table.commandLines[table.names.indexOf("p512")];
    const QStringList fewNames = {
        composeWatchEntry(block.left(5) + "x", Condition::Found, MatchMode::CommandLine, ""),
        composeWatchEntry(block.mid(100, 9), Condition::NotFound, MatchMode::CommandLine, "/opt/A"),
        composeWatchEntry(block.right(3), Condition::NotFound, MatchMode::CommandLine, "/opt/B"),
        composeWatchEntry(block.right(2) + next.left(2), Condition::Found, MatchMode::CommandLine, ""),
        composeWatchEntry(block.mid(60, 4), Condition::Found, MatchMode::CommandLine, ""),
    };
    for (const QStringList& entries : {everyName, fewNames}) {
        for (const int after : {0, 2, -1}) {
            detail::forgetListIndex();
            expectSameOutcome(detail::evaluateWatchList(entries, table, {-1, -1, after}),
                              plainWalk(entries, table), entries.first());
        }
    }
    // Only the last of the few is met: the others miss by a letter, by
    // spanning two processes, or are "not found" names that occur.
    EXPECT_EQ(plainWalk(fewNames, table).entryIndex, 4);
}

TEST_F(CheckPass, TheListSaysWhetherCommandLinesAreRead)
{
    QStringList entries = {composeWatchEntry("a", Condition::Found, MatchMode::Exact, ""),
                           composeWatchEntry("b", Condition::NotFound, MatchMode::Contains, "/opt/B")};
    EXPECT_FALSE(readsCommandLines(entries));
    EXPECT_FALSE(readsCommandLines(entries));
    // A change in place is a new list, even where the old answer was kept.
    entries[1] = composeWatchEntry("b", Condition::NotFound, MatchMode::CommandLine, "/opt/B");
    EXPECT_TRUE(readsCommandLines(entries));
    QStringList copy = entries;
    EXPECT_TRUE(readsCommandLines(copy));
    copy.removeLast();
    EXPECT_FALSE(readsCommandLines(copy));
    EXPECT_TRUE(readsCommandLines(entries));
    EXPECT_FALSE(readsCommandLines({}));
    EXPECT_TRUE(readsCommandLines({"x - found -  COMMAND LINE"}));

    // The automaton kept for a list follows the list too: the same names
    // with their conditions swapped give the other answer.
    const ProcessTable table = tableOf({{"python3", "python3 hook.py"}});
    QStringList list = {composeWatchEntry("hook.py", Condition::Found, MatchMode::CommandLine, "")};
    EXPECT_TRUE(detail::evaluateWatchList(list, table, {-1, -1, 0}).alertRaised);
    list[0] = composeWatchEntry("hook.pyc", Condition::Found, MatchMode::CommandLine, "");
    EXPECT_FALSE(detail::evaluateWatchList(list, table, {-1, -1, 0}).alertRaised);
}

// The preview marks exactly the processes that a list holding only the typed
// entry would find, one process at a time.
TEST_F(CheckPass, PreviewMarksWhatTheEntryWouldFind)
{
    const ProcessTable desktop = tableOf({
        {"python3.11", "/usr/bin/python3 /srv/webhook_server.py"},
        {"python3.11", "python3 -m http.server"},
        {"bash", "bash /home/ann/backup.sh"},
        {"kworker", ""},
    });
    const struct
    {
        QString name;
        MatchMode mode;
        QList<int> rows;
    } cases[] = {
        {"Python3.11", MatchMode::Exact, {2, 3}},
        {"python3", MatchMode::Exact, {}},
        {"PYTHON", MatchMode::Contains, {2, 3}},
        {"python3", MatchMode::CommandLine, {2, 3}},
        {"webhook", MatchMode::CommandLine, {2}},
        {"WORK", MatchMode::CommandLine, {1}},
        {"", MatchMode::CommandLine, {0, 1, 2, 3}},
        {"", MatchMode::Exact, {}},
        // A name that would shift the entry's fields makes an entry the pass
        // passes over.
        {"a - b", MatchMode::CommandLine, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(processesMatching(c.name, c.mode, desktop), c.rows) << c.name.toStdString();

    auto* random = randomSource();
    const QStringList words = {"python3", "Server.py", "--port", "\u0130nit", "-", " - ", "x"};
    for (int round = 0; round < 300; ++round) {
        std::vector<std::pair<QString, QString>> processes;
        for (int i = random->bounded(6); i > 0; --i)
            processes.emplace_back(randomLetters(3).toLower() + "x", randomCommandLine(words));
        const ProcessTable table = tableOf(processes);
        const QString name = randomCommandLineName(table, words);
        for (const MatchMode mode : {MatchMode::Exact, MatchMode::Contains, MatchMode::CommandLine}) {
            const QStringList entry = {composeWatchEntry(name, Condition::Found, mode, "")};
            QList<int> want;
            for (int i = 0; i < table.names.size(); ++i) {
                const ProcessTable one{{table.names[i]}, {table.commandLines[i]}, {}};
                if (plainWalk(entry, one).alertRaised)
                    want.append(i);
            }
            EXPECT_EQ(processesMatching(name, mode, table), want) << entry[0].toStdString();
        }
        if (HasFailure())
            break;
    }
}

// The exit watch follows what every "Not Found" entry finds, also past the
// entry where the pass stops, exactly as the pass would read each entry.
TEST_F(CheckPass, NotFoundMatchesAreWhatEachEntryFinds)
{
    const ProcessTable desktop = tableOf({
        {"python3.11", "/usr/bin/python3 /srv/webhook_server.py"},
        {"python3.11", "python3 -m http.server"},
        {"bash", "bash /home/ann/backup.sh"},
        {"kworker", ""},
    });
    const QStringList list = {
        "bash - Found  - Exact Match ",
        "Python3.11 - Not Found  - Exact Match  - /opt/Restart",
        "python3 - Not Found  - Exact Match ",
        "PYTHON - Not Found  - Contains ",
        "kworker - Found  - Contains ",
        "webhook - Not Found  - Command Line ",
        "bash - Not Found ",
        "bash - Gone  - Contains ",
        "",
    };
    ASSERT_TRUE(evaluateWatchList(list, desktop).alertRaised);
    const QList<EntryMatches> found = notFoundMatches(list, desktop);
    ASSERT_EQ(found.size(), 3);
    const std::pair<int, QList<int>> want[] = {{1, {2, 3}}, {3, {2, 3}}, {5, {2}}};
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(found[qsizetype(i)].entryIndex, want[i].first);
        EXPECT_EQ(found[qsizetype(i)].rows, want[i].second) << i;
    }
    EXPECT_TRUE(notFoundMatches(list, ProcessTable{}).isEmpty());
    // A watch that holds one process at most needs nothing past the first
    // entry that brings more; processes shared cost nothing more.
    EXPECT_EQ(notFoundMatches(list, desktop, 1).size(), 1);
    EXPECT_EQ(notFoundMatches(list, desktop, 2).size(), 3);

    auto* random = randomSource();
    const QStringList words = {"python3", "Server.py", "--port", "\u0130nit", "-", " - ", "x"};
    for (int round = 0; round < 200; ++round) {
        std::vector<std::pair<QString, QString>> processes;
        for (int i = random->bounded(8); i > 0; --i)
            processes.emplace_back(randomLetters(2).toLower() + "x", randomCommandLine(words));
        const ProcessTable table = tableOf(processes);
        QStringList entries;
        std::vector<std::pair<QString, MatchMode>> asked;
        for (int i = random->bounded(6); i > 0; --i) {
            const QString name = randomCommandLineName(table, words);
            const auto mode = MatchMode(random->bounded(3));
            asked.emplace_back(name, mode);
            entries.append(composeWatchEntry(name, Condition::NotFound, mode, ""));
        }
        QList<EntryMatches> expected;
        for (size_t i = 0; i < asked.size(); ++i) {
            const QList<int> rows = processesMatching(asked[i].first, asked[i].second, table);
            if (!rows.isEmpty())
                expected.append({int(i), rows});
        }
        const QList<EntryMatches> got = notFoundMatches(entries, table);
        ASSERT_EQ(got.size(), expected.size()) << entries.join(" | ").toStdString();
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].entryIndex, expected[i].entryIndex);
            EXPECT_EQ(got[i].rows, expected[i].rows) << entries.join(" | ").toStdString();
        }
        if (HasFailure())
            break;
    }
}

class CheckRunWithRealProcesses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_probes.start());
        ASSERT_TRUE(m_probes.start());
        m_name = m_probes.name();
    }

    CheckOutcome run(const QStringList& entries)
    {
        WatchList list;
        list.assign(entries);
        return checkRun(list.entries(), systemProcessSource(), systemProgramLauncher(), m_processList);
    }

    // A marker program in a folder with capital letters, as a user might keep it.
    QString markerCommand(const QString& marker)
    {
        const QString dir = m_probes.dirPath() + "/Tools";
        QDir().mkpath(dir);
        const QString program = dir + "/MarkIt";
        QFile::copy(QStringLiteral(WK_PROBE), program);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return program + " mark " + m_probes.dirPath() + "/" + marker;
    }

    static bool waitForFile(const QString& path, int milliseconds)
    {
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(path)) {
            if (timer.elapsed() > milliseconds)
                return false;
            QThread::msleep(10);
        }
        return true;
    }

    RunningProbes m_probes;
    QString m_name;
    QStringList m_processList;
};

TEST_F(CheckRunWithRealProcesses, MatchesTheRunningProgram)
{
    const QString lower = m_name.toLower();
    const QString part = m_name.mid(3, 6);
    const struct
    {
        QString entry;
        bool alert;
    } cases[] = {
        {composeWatchEntry(m_name, Condition::Found, MatchMode::Exact, ""), true},
        {composeWatchEntry(part, Condition::Found, MatchMode::Contains, ""), true},
        {composeWatchEntry(m_name, Condition::NotFound, MatchMode::Exact, ""), false},
        {composeWatchEntry(part, Condition::NotFound, MatchMode::Contains, ""), false},
        {composeWatchEntry(m_name + "x", Condition::NotFound, MatchMode::Exact, ""), true},
        {composeWatchEntry(m_name + "x", Condition::Found, MatchMode::Contains, ""), false},
    };
    for (const auto& c : cases) {
        const CheckOutcome outcome = run({c.entry});
        EXPECT_EQ(outcome.alertRaised, c.alert) << c.entry.toStdString();
        EXPECT_EQ(outcome.currentEntry, c.alert ? c.entry.toLower() : QString());
        EXPECT_FALSE(outcome.failure);
        EXPECT_EQ(m_processList.count(lower), 2);
    }
}

TEST_F(CheckRunWithRealProcesses, StartsTheProgramOfEveryMissingEntry)
{
    const QString missing = m_name + "Gone";
    const QStringList entries = {
        composeWatchEntry("zz" + missing, Condition::NotFound, MatchMode::Exact, markerCommand("later")),
        composeWatchEntry(m_name, Condition::Found, MatchMode::Exact, markerCommand("found")),
        composeWatchEntry(missing, Condition::NotFound, MatchMode::Exact, markerCommand("first")),
    };
    // The "found" entry sorts first and tells the alert; its program is never
    // started, and both missing entries start theirs, each told its process.
    const CheckOutcome outcome = run(entries);
    EXPECT_TRUE(outcome.alertRaised);
    EXPECT_EQ(outcome.currentEntry, entries[1].toLower());
    EXPECT_FALSE(outcome.program);
    ASSERT_EQ(outcome.held.size(), 3);
    EXPECT_FALSE(outcome.held[0].startTried);
    for (const HeldEntry& held : {outcome.held[1], outcome.held[2]}) {
        EXPECT_TRUE(held.missing && held.startTried && !held.startFailure);
        EXPECT_GT(held.pid, 0);
    }
    EXPECT_TRUE(waitForFile(m_probes.dirPath() + "/first", 10000));
    EXPECT_TRUE(waitForFile(m_probes.dirPath() + "/later", 10000));
    QThread::msleep(300);
    EXPECT_FALSE(QFile::exists(m_probes.dirPath() + "/found"));

    // A rule may hold a program back: the entry is held all the same.
    QFile::remove(m_probes.dirPath() + "/first");
    ProcessTable table;
    const CheckOutcome ruled =
        checkRun(QStringList{entries[0], entries[2]}, systemProcessSource(), systemProgramLauncher(), table,
                 [](const HeldEntry& held) { return !held.entry.startsWith(u"zz"); });
    ASSERT_EQ(ruled.held.size(), 2);
    EXPECT_FALSE(ruled.held[0].startTried);
    EXPECT_TRUE(ruled.held[1].startTried);
    EXPECT_TRUE(waitForFile(m_probes.dirPath() + "/first", 10000));
}

TEST_F(CheckRunWithRealProcesses, ProgramThatCannotStartLeavesTheAlert)
{
    const QString missing = m_name + "Gone";
    const QString program = m_probes.dirPath() + "/NoSuchProgram --now";
    const QString entry = composeWatchEntry(missing, Condition::NotFound, MatchMode::Exact, program);
    const CheckOutcome outcome = run({entry});
    EXPECT_TRUE(outcome.alertRaised);
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(outcome.currentEntry, entry.toLower());
    EXPECT_EQ(outcome.program, program);
    // The system's words alone: the alert names the program itself.
    EXPECT_EQ(outcome.startFailure, errnoText(ENOENT));

    // A program that did start leaves no reason behind.
    const CheckOutcome started =
        run({composeWatchEntry(missing, Condition::NotFound, MatchMode::Exact, markerCommand("started"))});
    EXPECT_TRUE(started.alertRaised);
    EXPECT_TRUE(started.program);
    EXPECT_FALSE(started.startFailure);
    EXPECT_TRUE(waitForFile(m_probes.dirPath() + "/started", 10000));
}

TEST_F(CheckRunWithRealProcesses, FailuresEndThePassWithoutAnAlert)
{
    const QString missing = m_name + "Gone";
    CheckOutcome outcome;

    // An entry without a separator fails where it stands, every pass.
    for (int pass = 0; pass < 2; ++pass) {
        outcome =
            run({"A broken line", composeWatchEntry(missing, Condition::NotFound, MatchMode::Exact, "")});
        EXPECT_FALSE(outcome.alertRaised);
        EXPECT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.entryIndex, 0);
        EXPECT_EQ(outcome.currentEntry, "a broken line");
    }
}

// What the mode is for: a script run by an interpreter, which only its
// command line tells from the interpreter's other scripts.
TEST_F(CheckRunWithRealProcesses, CommandLineEntryWatchesAScript)
{
    // The system's interpreter itself: one found first on PATH may be a
    // wrapper script that runs it only after a while.
    QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo(python).isExecutable())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "no python3 to run a script with";
    const QString script = "Hook_" + m_name + ".py";
    QProcess server;
    server.start(python, {"-c", "import time; time.sleep(600)", script, "--port", "8080"});
    ASSERT_TRUE(server.waitForStarted());
    QElapsedTimer started;
    started.start();
    const QStringList seeking = {composeWatchEntry(script, Condition::Found, MatchMode::CommandLine, "")};
    while (!run(seeking).alertRaised) {
        ASSERT_LT(started.elapsed(), 10000) << "the script never showed in the process table";
        QThread::msleep(20);
    }

    const struct
    {
        QString entry;
        bool alert;
    } cases[] = {
        {composeWatchEntry(script, Condition::Found, MatchMode::CommandLine, ""), true},
        {composeWatchEntry(script.toUpper() + " --port 8080", Condition::Found, MatchMode::CommandLine, ""),
         true},
        {composeWatchEntry(script, Condition::Found, MatchMode::Exact, ""), false},
        {composeWatchEntry(script, Condition::Found, MatchMode::Contains, ""), false},
        {composeWatchEntry(script, Condition::NotFound, MatchMode::CommandLine, markerCommand("early")),
         false},
    };
    for (const auto& c : cases) {
        const CheckOutcome outcome = run({c.entry});
        EXPECT_EQ(outcome.alertRaised, c.alert) << c.entry.toStdString();
        EXPECT_FALSE(outcome.failure);
    }

    // The table handed back holds command lines only for a list that needs them.
    ProcessTable table;
    const QStringList watching = {cases[4].entry};
    checkRun(watching, systemProcessSource(), systemProgramLauncher(), table);
    EXPECT_TRUE(table.hasCommandLines());
    EXPECT_EQ(table.commandLines.filter(script).size(), 1);
    checkRun({cases[2].entry}, systemProcessSource(), systemProgramLauncher(), table);
    EXPECT_FALSE(table.hasCommandLines());

    // Once the script ends, "not found" starts the entry's program.
    server.kill();
    ASSERT_TRUE(server.waitForFinished());
    const QString restart =
        composeWatchEntry(script, Condition::NotFound, MatchMode::CommandLine, markerCommand("restarted"));
    const CheckOutcome outcome = run({restart});
    EXPECT_TRUE(outcome.alertRaised);
    EXPECT_EQ(outcome.currentEntry, restart.toLower());
    EXPECT_TRUE(waitForFile(m_probes.dirPath() + "/restarted", 10000));
    EXPECT_FALSE(QFile::exists(m_probes.dirPath() + "/early"));
}
