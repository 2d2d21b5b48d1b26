/*
 * Pins down which code points count as control characters, how each ControlShown value replaces
 * them, and how shownLine makes one line of limited length. Each test has its own inputs and
 * expected results and shares no state with the others.
 */
#include "base/TextCleaning.h"

#include "tests/base/QtPrinters.h"

#include <gtest/gtest.h>

using namespace wardkeep;

// The characters on either side of each edge of the rule.
TEST(TextCleaning, WhatCountsAsAControlCharacter)
{
    const struct
    {
        char32_t c;
        bool control;
    } cases[] = {
        {0x00, true},   {u'\t', true},   {u'\n', true},    {0x1b, true},   {0x1f, true},   {u' ', false},
        {u'~', false},  {0x7f, true},    {0x80, true},     {0x85, true},   {0x9f, true},   {0xa0, false},
        {0xe9, false},  {0x200e, false}, {0x2027, false},  {0x2028, true}, {0x2029, true}, {0x202a, true},
        {0x202e, true}, {0x202f, false}, {0x2065, false},  {0x2066, true}, {0x2069, true}, {0x206a, false},
        {0xfeff, true}, {0xfffd, false}, {0x1f600, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isControlCharacter(c.c), c.control) << std::hex << unsigned(c.c);
}

TEST(TextCleaning, EachWayOfShowingThem)
{
    // BlankForBreaks blanks the tab, CR, LF and the two Unicode separators, and marks the rest,
    // NEL included, with U+FFFD. Each character is replaced singly, so CR LF leaves two blanks.
    const QString text = QStringLiteral("a\tb\r\nc\u2028d\u2029e\x1b[1m\u0085f\u202eg\u2066h\uFEFFi\x7f");
    const struct
    {
        ControlShown shown;
        QString expected;
    } cases[] = {
        {ControlShown::BlankForBreaks,
         QStringLiteral("a b  c d e\uFFFD[1m\uFFFDf\uFFFDg\uFFFDh\uFFFDi\uFFFD")},
        {ControlShown::Marked,
         QStringLiteral("a\uFFFDb\uFFFD\uFFFDc\uFFFDd\uFFFDe\uFFFD[1m\uFFFDf\uFFFDg\uFFFDh\uFFFDi\uFFFD")},
        {ControlShown::Blank, QStringLiteral("a b  c d e [1m f g h i ")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withoutControlCharacters(text, c.shown), c.expected);
    // Clean text, and emoji made of surrogates, pass as they are.
    const QString clean = QStringLiteral("gnome-shell \U0001F600 caf\u00e9");
    EXPECT_EQ(withoutControlCharacters(clean, ControlShown::Marked), clean);
    EXPECT_FALSE(hasControlCharacter(clean));
}

TEST(TextCleaning, ShownLineIsOneBoundedLine)
{
    const struct
    {
        QString text;
        // Counts UTF-16 units, with the ellipsis included: "abcdefg" at 6 keeps five letters. The
        // emoji takes two units, so "abcd" and the emoji make six and are cut at 5.
        qsizetype max;
        QString expected;
    } cases[] = {
        {"  cannot play\u2028Forged\r\n", 50, "cannot play Forged"},
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abcde\u2026"},
        // Never half of a character made of two.
        {"abcd\U0001F600", 5, "abcd\u2026"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shownLine(c.text, c.max), c.expected);
}
