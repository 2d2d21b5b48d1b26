/*
 * Checks the wording of alerts and all-clears, and the bookkeeping that decides when an all-clear
 * is due. The text tests feed entries with a fixed time to alertText and allClearText, and expect
 * no text for an entry whose condition can't be read. The AllClearWatch tests play a sequence by
 * hand: alertTold records what an alert named, and afterPass takes a made-up CheckOutcome and
 * returns the entries that have cleared. The watch keeps its state between calls, so the steps
 * within a test depend on their order.
 */
#include "engine/AlertText.h"
#include "base/Clock.h"
#include "engine/AllClearWatch.h"

#include "tests/base/QtPrinters.h"

#include <gtest/gtest.h>

#include <optional>

using namespace wardkeep;

namespace {

const QDateTime When(QDate(2026, 12, 17), QTime(21, 5, 9));
// One second before When, to tell the program's own time from the alert's.
const QDateTime Started(QDate(2026, 12, 17), QTime(21, 5, 8));

// Without a failure the expected text gives the start time; with one it gives the reason instead.
std::optional<ProgramStart> program(const QString& commandLine, std::optional<QString> failure = std::nullopt)
{
    return ProgramStart{commandLine, std::move(failure), Started};
}

} // namespace

TEST(AlertText, FirstLineAsAlwaysAndWhatBecameOfTheProgram)
{
    const QString at = dateTimeText(When);
    const QString first = "notepad.exe was not found  at " + at;
    const QString entry = "notepad.exe - not found  - exact match ";
    // The %1 and %2 rows expect those marks unchanged, which chained QString::arg calls could
    // replace. In the broken reason, \r and \n each become one blank, hence the two blanks between
    // "first" and "second".
    const struct
    {
        QString entry;
        std::optional<ProgramStart> program;
        std::optional<QString> text;
    } cases[] = {
        {entry, std::nullopt, first},
        {"a%1b - found  - contains ", std::nullopt, "a%1b was found  at " + at},
        // The program's own time, as the first line writes a time.
        {entry, program("/srv/start-webhook --port 8080"),
         first + "\nStarted /srv/start-webhook --port 8080 at " + dateTimeText(Started)},
        {entry, program("/opt/%1/run %2"), first + "\nStarted /opt/%1/run %2 at " + dateTimeText(Started)},
        {entry, program("/nonexistent/prog", "No such file or directory"),
         first + "\n/nonexistent/prog could not be started: No such file or directory"},
        {entry, program("  ", "the entry names no program"),
         first + "\nThe entry's program could not be started: the entry names no program"},
        // Two lines, whatever a reason carries.
        {entry, program("/x", "first\r\nsecond"), first + "\n/x could not be started: first  second"},
        {"a broken line", std::nullopt, std::nullopt},
        {"a broken line", program("/x"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(alertText(c.entry, When, c.program), c.text) << c.entry.toStdString();
}

TEST(AlertText, AllClearByCondition)
{
    const QString at = dateTimeText(When);
    // The condition is turned round: a "not found" entry clears when its program runs again, a
    // "found" entry when it is gone.
    const struct
    {
        QString entry;
        std::optional<QString> text;
    } cases[] = {
        {"notepad.exe - not found  - exact match ", "notepad.exe is running again at " + at},
        {"notepad.exe - not found  - exact match  - /srv/restart", "notepad.exe is running again at " + at},
        {"note - found  - contains ", "note is no longer running at " + at},
        {"note -  Found - contains ", "note is no longer running at " + at},
        {"note - maybe - contains ", std::nullopt},
        {"note", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allClearText(c.entry, When), c.text) << c.entry.toStdString();
}

namespace {

// A pass over the whole list, holding these lower-cased entries.
CheckOutcome passOver(const QStringList& list, const QStringList& holding = {})
{
    CheckOutcome outcome;
    outcome.examined = int(list.size());
    for (const QString& entry : holding) {
        HeldEntry held;
        held.entry = entry;
        outcome.held.append(held);
    }
    outcome.alertRaised = !holding.isEmpty();
    return outcome;
}

} // namespace

TEST(AllClearWatch, EachEntryOnceWhenAPassSawItNoLongerHold)
{
    const QString a = "web - not found  - exact match ";
    const QString b = "db - not found  - exact match ";
    // The list keeps its capitals while alerts and held entries are lower-cased, so the watch must
    // match across letter case; it returns the lower-cased form.
    const QStringList list = {"Web - Not Found  - Exact Match ", "DB - Not Found  - Exact Match "};
    AllClearWatch watch;
    EXPECT_EQ(watch.afterPass(passOver(list), list), QStringList());

    watch.alertTold({a});
    // Still holding: the pass alerts for it again.
    EXPECT_EQ(watch.afterPass(passOver(list, {a}), list), QStringList());
    // A pass that did not look (no snapshot, a failure, an unreadable entry
    // before it) tells nothing yet.
    CheckOutcome blind = passOver(list);
    blind.snapshotTaken = false;
    EXPECT_EQ(watch.afterPass(blind, list), QStringList());
    CheckOutcome failed = passOver(list);
    failed.failure = "no condition";
    EXPECT_EQ(watch.afterPass(failed, list), QStringList());
    CheckOutcome stopped = passOver(list, {b});
    // Entry a stands at index 0, so with 0 entries examined its absence from held proves nothing.
    stopped.examined = 0;
    EXPECT_EQ(watch.afterPass(stopped, list), QStringList());
    EXPECT_EQ(watch.afterPass(passOver(list), list), QStringList{a});
    // The pass before this one paid the debt, so a second clear pass returns nothing.
    EXPECT_EQ(watch.afterPass(passOver(list), list), QStringList());

    // Each entry for itself: another entry's alert leaves the one owed, and
    // entries clearing together are told in list order.
    watch.alertTold({a});
    EXPECT_EQ(watch.afterPass(passOver(list, {a, b}), list), QStringList());
    // Adds b while a is still owed. In the next pass only b holds, so a is returned alone and b
    // stays owed.
    watch.alertTold({b});
    EXPECT_EQ(watch.afterPass(passOver(list, {b}), list), QStringList{a});
    watch.alertTold({a});
    EXPECT_EQ(watch.afterPass(passOver(list), list), (QStringList{a, b}));

    watch.alertTold({a});
    // Drops what is owed; otherwise the clear pass below would return a.
    watch.forget();
    EXPECT_EQ(watch.afterPass(passOver(list), list), QStringList());
}

TEST(AllClearWatch, NoneForAnEntryNoLongerListed)
{
    const QString a = "web - not found  - exact match ";
    AllClearWatch watch;
    watch.alertTold({a});
    const QStringList without = {"DB - Not Found  - Exact Match "};
    // The entry left the list while owed, so the pass drops the debt without telling it.
    EXPECT_EQ(watch.afterPass(passOver(without), without), QStringList());
    EXPECT_FALSE(watch.owes());
    // Put back later, it is a new entry with no alert of its own yet.
    const QStringList with = {"Web - Not Found  - Exact Match "};
    EXPECT_EQ(watch.afterPass(passOver(with), with), QStringList());
}
