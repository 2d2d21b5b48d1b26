#include "WatchList.h"
#include "WatchEntry.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace wardkeep;

namespace {

struct Composition
{
    Condition condition;
    MatchMode mode;
    const char* program;
    const char* expected;
};

// Every text the window can produce; Data.txt files in the wild hold these bytes.
const Composition Compositions[] = {
    {Condition::Found, MatchMode::Exact, "", "Note.exe - Found  - Exact Match "},
    {Condition::Found, MatchMode::Contains, "", "Note.exe - Found  - Contains "},
    {Condition::NotFound, MatchMode::Exact, "", "Note.exe - Not Found  - Exact Match "},
    {Condition::NotFound, MatchMode::Contains, "", "Note.exe - Not Found  - Contains "},
    {Condition::Found, MatchMode::Exact, " /bin/Ed x ", "Note.exe - Found  - Exact Match  -  /bin/Ed x "},
    {Condition::Found, MatchMode::Contains, " /bin/Ed x ", "Note.exe - Found  - Contains  -  /bin/Ed x "},
    {Condition::NotFound, MatchMode::Exact, " /bin/Ed x ",
     "Note.exe - Not Found  - Exact Match  -  /bin/Ed x "},
    {Condition::NotFound, MatchMode::Contains, " /bin/Ed x ",
     "Note.exe - Not Found  - Contains  -  /bin/Ed x "},
};

QStringList entriesOf(const WatchList& list)
{
    return list.entries();
}

} // namespace

TEST(WatchEntry, ComposesTheEightTextsByteForByte)
{
    for (const Composition& c : Compositions) {
        EXPECT_EQ(composeWatchEntry("Note.exe", c.condition, c.mode, QString::fromUtf8(c.program)).toUtf8(),
                  QByteArray(c.expected));
    }
    // A program of blanks only is no program.
    EXPECT_EQ(composeWatchEntry(" a ", Condition::Found, MatchMode::Exact, "   "),
              " a  - Found  - Exact Match ");
}

TEST(WatchEntry, SplitsAtEverySeparatorKeepingEmptyFields)
{
    const struct
    {
        const char16_t* text;
        QStringList fields;
    } cases[] = {
        {u"a - found  - exact match ", {"a", "found ", "exact match "}},
        {u"a - b - c - d - e", {"a", "b", "c", "d", "e"}},
        {u" -  - ", {"", "", ""}},
        {u"a -- b - -c", {"a -- b", "-c"}},
        {u"no separator", {"no separator"}},
        {u"a - - b", {"a", "- b"}}, // no overlap: the dash of the first " - " is not reused
    };
    for (const auto& c : cases) {
        QStringList got;
        for (QStringView field : splitEntryFields(QStringView(c.text)))
            got.append(field.toString());
        EXPECT_EQ(got, c.fields) << QString::fromUtf16(c.text).toStdString();
    }
    EXPECT_EQ(trimSpaces(u"  a\t b  "), u"a\t b");
}

TEST(WatchList, KeepsCaseInsensitiveOrderWithEqualEntriesTogether)
{
    WatchList list;
    for (const char* entry : {"beta", "Alpha", "gamma", "alpha", "BETA", "alpha", "Gamma2"})
        list.insert(entry);
    const QStringList got = entriesOf(list);
    ASSERT_EQ(got.size(), 7);
    // Equal but for case: next to each other, later insertions after earlier ones.
    EXPECT_EQ(got.mid(0, 3), QStringList({"Alpha", "alpha", "alpha"}));
    EXPECT_EQ(got.mid(3, 2), QStringList({"beta", "BETA"}));
    EXPECT_EQ(got.mid(5), QStringList({"gamma", "Gamma2"}));
    EXPECT_EQ(list.at(7), QString());

    // Assigning a whole list gives the same order as inserting one by one.
    WatchList assigned;
    assigned.assign({"beta", "Alpha", "gamma", "alpha", "BETA", "alpha", "Gamma2"});
    EXPECT_EQ(assigned.entries(), got);
}

TEST(WatchList, AddRefusesBlankNamesAndAFullList)
{
    WatchList list;
    for (const char* blank : {"", " ", "    "}) {
        const ListEdit edit = addWatchEntry(list, blank, Condition::Found, MatchMode::Exact, "");
        ASSERT_TRUE(edit.refusal);
        EXPECT_EQ(*edit.refusal, "Could you please enter  a process name and try again");
    }
    EXPECT_TRUE(list.isEmpty());

    const ListEdit spaced = addWatchEntry(list, "  x  ", Condition::NotFound, MatchMode::Contains, "");
    EXPECT_FALSE(spaced.refusal);
    EXPECT_EQ(list.at(spaced.index), "  x   - Not Found  - Contains ");

    QStringList many;
    for (int i = 0; i < WatchList::MaxEntries; ++i)
        many.append(QStringLiteral("p%1 - Found  - Exact Match ").arg(i));
    list.assign(many);
    const ListEdit full = addWatchEntry(list, "one.more", Condition::Found, MatchMode::Exact, "");
    ASSERT_TRUE(full.refusal);
    EXPECT_TRUE(full.refusal->contains("32766"));
    EXPECT_EQ(list.count(), WatchList::MaxEntries);
}

TEST(WatchList, RemoveNeedsASelection)
{
    WatchList list;
    list.assign({"a", "b"});
    const ListEdit none = removeWatchEntry(list, -1);
    ASSERT_TRUE(none.refusal);
    EXPECT_EQ(*none.refusal,
              "Please select the item you would like to remove and click the remove process button again");
    EXPECT_FALSE(removeWatchEntry(list, 0).refusal);
    EXPECT_EQ(list.entries(), QStringList{"b"});
}
