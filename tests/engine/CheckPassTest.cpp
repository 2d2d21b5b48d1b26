#include "CheckPass.h"
#include "PlainWalk.h"
#include "ProcessSnapshot.h"
#include "RunningProbes.h"
#include "WatchEntry.h"
#include "WatchList.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <string>

#include "QtPrinters.h"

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
        // The first entry met wins; the one after it is not started.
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

TEST_F(CheckRunWithRealProcesses, StartsTheProgramOfTheFirstMissingEntryOnly)
{
    const QString missing = m_name + "Gone";
    const QStringList entries = {
        composeWatchEntry("zz" + missing, Condition::NotFound, MatchMode::Exact, markerCommand("later")),
        composeWatchEntry(m_name, Condition::Found, MatchMode::Exact, markerCommand("found")),
        composeWatchEntry(missing, Condition::NotFound, MatchMode::Exact, markerCommand("first")),
    };
    // The "found" entry sorts first and wins: its program is never started.
    CheckOutcome outcome = run(entries);
    EXPECT_TRUE(outcome.alertRaised);
    EXPECT_EQ(outcome.currentEntry, entries[1].toLower());
    EXPECT_FALSE(outcome.program);

    // Without it, the first missing entry in sort order starts its own program.
    outcome = run({entries[0], entries[2]});
    EXPECT_TRUE(outcome.alertRaised);
    EXPECT_EQ(outcome.currentEntry, entries[2].toLower());
    EXPECT_TRUE(waitForFile(m_probes.dirPath() + "/first", 10000));
    QThread::msleep(300);
    EXPECT_FALSE(QFile::exists(m_probes.dirPath() + "/found"));
    EXPECT_FALSE(QFile::exists(m_probes.dirPath() + "/later"));
}

TEST_F(CheckRunWithRealProcesses, FailuresEndThePassWithoutAnAlert)
{
    const QString missing = m_name + "Gone";
    // A program that cannot be started ends the pass with a failure.
    CheckOutcome outcome = run({composeWatchEntry(missing, Condition::NotFound, MatchMode::Exact,
                                                  m_probes.dirPath() + "/NoSuchProgram")});
    EXPECT_FALSE(outcome.alertRaised);
    ASSERT_TRUE(outcome.failure);
    EXPECT_TRUE(outcome.failure->contains("NoSuchProgram"));
    EXPECT_EQ(outcome.currentEntry,
              composeWatchEntry(missing, Condition::NotFound, MatchMode::Exact, "").toLower() + " - " +
                  (m_probes.dirPath() + "/NoSuchProgram").toLower());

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
