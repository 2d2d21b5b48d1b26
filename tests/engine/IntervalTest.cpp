/*
 * Checks how typed text becomes an interval in whole minutes, in three steps: blanks are trimmed,
 * the rest is judged numeric or not, and only numeric text is converted. A table drives each row
 * through all three steps under the C locale, and a second test repeats the last two with a German
 * one.
 */
#include "engine/Interval.h"

#include "tests/base/QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace wardkeep;

TEST(Interval, TextsAndTheIntervalsTheyGive)
{
    // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, while 2.51 gives 3. The range
    // applies after rounding, so 32767.5 becomes 32768 and has no interval, though it still counts
    // as numeric.
    const struct
    {
        QString box;     // as typed
        QString trimmed; // what the box holds once the blanks are gone
        bool numeric;
        std::optional<int> interval; // nothing: out of the 16-bit range
    } cases[] = {
        {"  7  ", "7", true, 7},
        {"5", "5", true, 5},
        {"", "", false, {}},
        {"   ", "", false, {}},
        {"abc", "abc", false, {}},
        {"7 minutes", "7 minutes", false, {}},
        {"\t7", "\t7", false, {}}, // only the space counts as a blank
        {"0", "0", true, 0},
        {"-3", "-3", true, -3},
        {"+4", "+4", true, 4},
        {"2.5", "2.5", true, 2},
        {"3.5", "3.5", true, 4},
        {"-2.5", "-2.5", true, -2},
        {"2.51", "2.51", true, 3},
        {".5", ".5", true, 0},
        {"1.", "1.", true, 1},
        {".", ".", false, {}},
        {"1e1", "1e1", true, 10},
        {"25E-1", "25E-1", true, 2},
        {"1e", "1e", false, {}},
        {"1,5", "1,5", false, {}},
        {"0x10", "0x10", false, {}},
        {"32767", "32767", true, 32767},
        {"-32768", "-32768", true, -32768},
        {"32767.5", "32767.5", true, {}},
        {"40000", "40000", true, {}},
        {"-40000", "-40000", true, {}},
        {"1e999", "1e999", true, {}},
        {"-1e999", "-1e999", true, {}},
        // Too close to zero for a double is zero minutes, not out of range.
        {"1e-400", "1e-400", true, 0},
        {"-1e-400", "-1e-400", true, 0},
        {"4e-324", "4e-324", true, 0},
        {"1e-5", "1e-5", true, 0},
        {"0.5e-99999", "0.5e-99999", true, 0},
    };
    // Fixed, so that the dot is the decimal sign whatever the machine's own locale.
    const QLocale c(QLocale::C);
    for (const auto& t : cases) {
        SCOPED_TRACE(t.box.toStdString());
        EXPECT_EQ(trimBlanks(t.box), t.trimmed);
        EXPECT_EQ(isNumericText(t.trimmed, c), t.numeric);
        if (!t.numeric)
            continue;
        const std::optional<qint16> n = intervalFromText(t.trimmed, c);
        // Stops the test on a mismatch, so an empty expected interval is never dereferenced below.
        ASSERT_EQ(n.has_value(), t.interval.has_value());
        if (n) {
            EXPECT_EQ(*n, *t.interval);
        }
    }
}

// The comma refused in "1,5" above is accepted here, and the dot refused in turn; 3,5 still rounds
// to 4.
TEST(Interval, TheLocalesDecimalSeparatorCounts)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_TRUE(isNumericText(QStringLiteral("2,5"), german));
    EXPECT_EQ(intervalFromText(QStringLiteral("3,5"), german), std::optional<qint16>(4));
    EXPECT_FALSE(isNumericText(QStringLiteral("2.5"), german));
}
