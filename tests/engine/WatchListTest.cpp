#include "engine/WatchList.h"
#include "engine/WatchEntry.h"

#include "tests/base/QtPrinters.h"

#include <gtest/gtest.h>

using namespace wardkeep;
using namespace Qt::StringLiterals;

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

// Each entry is one line of Data.txt: a line break in either box would write
// entries the user never made.
TEST(WatchList, AddRefusesLineBreaks)
{
    const struct
    {
        const char* name;
        const char* program;
        const char* box;
    } cases[] = {
        {"x\r\ny - Found  - Contains ", "", "process name"},
        {"x\ny", "", "process name"},
        {"x\r", "", "process name"},
        {"x", "/opt/a\r\nevil - Found  - Contains ", "path of the program to start"},
        {"x", "\n", "path of the program to start"},
    };
    for (const auto& c : cases) {
        WatchList list;
        const ListEdit edit = addWatchEntry(list, c.name, Condition::NotFound, MatchMode::Exact, c.program);
        ASSERT_TRUE(edit.refusal) << c.name << c.program;
        EXPECT_TRUE(edit.refusal->contains(QString::fromLatin1(c.box))) << edit.refusal->toStdString();
        EXPECT_TRUE(edit.refusal->contains("line break"));
        EXPECT_TRUE(list.isEmpty());
    }
    // Other control characters are no line break and stay the user's business.
    WatchList list;
    EXPECT_FALSE(addWatchEntry(list, "a\tb", Condition::Found, MatchMode::Exact, "").refusal);
}

// The fields of an entry are told apart by " - ": a name or program that would
// bring one in makes an entry whose condition, match type or program shift
// when it is read back (a "Not Found" entry read as "Found" never alerts).
TEST(WatchList, AddRefusesWhatWouldShiftTheFields)
{
    const struct
    {
        const char* name;
        const char* program;
        const char* box; // nullptr: added
    } cases[] = {
        {"python3 tool.py - --port 8080", "", "process name"},
        {"x - Found  - Exact Match ", "", "process name"},
        {" - x", "", "process name"},
        {"x -", "", "process name"}, // " -" + " - Found" reads as "x" and "- Found"
        {"x", "/srv/start - now", "path of the program to start"},
        {"x", " - ", "path of the program to start"},
        {"x", "/srv/a - ", "path of the program to start"},
        // Dashes without both blanks are no separator.
        {"a-b", "", nullptr},
        {"a -b", "/opt/x- y", nullptr},
        {"- x", "-", nullptr},
        {"x - ", "", "process name"},
        {"x", "/srv/a -", nullptr},
        {"x", "- /srv/a", nullptr},
    };
    for (const auto& c : cases) {
        for (const Condition condition : {Condition::Found, Condition::NotFound}) {
            for (const MatchMode mode : {MatchMode::Exact, MatchMode::Contains, MatchMode::CommandLine}) {
                WatchList list;
                const ListEdit edit = addWatchEntry(list, c.name, condition, mode, c.program);
                if (!c.box) {
                    ASSERT_FALSE(edit.refusal) << c.name << "|" << c.program;
                    // It reads back as typed: name first, the program last.
                    const QList<QStringView> fields = splitEntryFields(list.at(0));
                    EXPECT_EQ(fields.constFirst(), QString::fromUtf8(c.name));
                    if (hasNonSpace(QString::fromUtf8(c.program))) {
                        EXPECT_EQ(fields.constLast(), QString::fromUtf8(c.program));
                    }
                    continue;
                }
                ASSERT_TRUE(edit.refusal) << c.name << "|" << c.program;
                EXPECT_TRUE(edit.refusal->contains(QString::fromLatin1(c.box)))
                    << edit.refusal->toStdString();
                EXPECT_TRUE(edit.refusal->contains(QStringLiteral("\" - \""))) << edit.refusal->toStdString();
                EXPECT_TRUE(list.isEmpty());
            }
        }
    }
}

TEST(WatchEntry, ProcessNamesShowTheirControlCharacters)
{
    const struct
    {
        QString name;
        QString shown;
    } cases[] = {
        {"bash", "bash"},
        {QString::fromUtf8("café"), QString::fromUtf8("café")},
        {"x\r\ny - Found  - Contains ", u"x\ufffd\ufffdy - Found  - Contains "_s},
        {QStringLiteral("a\tb") + QChar(0x7f) + QChar(0x85) + QChar(0), u"a\ufffdb\ufffd\ufffd\ufffd"_s},
        // A line separator would forge a row of its own; an override would
        // show "gnp.exe" as the harmless-looking "exe.png".
        {u"svc\u2028sshd"_s, u"svc\ufffdsshd"_s},
        {u"\u202egnp.exe\u2066x\u2069"_s, u"\ufffdgnp.exe\ufffdx\ufffd"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(processNameForDisplay(c.name), c.shown);
        EXPECT_FALSE(hasLineBreak(processNameForDisplay(c.name)));
    }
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
