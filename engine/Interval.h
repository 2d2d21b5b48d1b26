#pragma once

#include <QLocale>
#include <QString>

#include <optional>

namespace wardkeep {

// The rules for the "minutes to wait" text, read afresh on every tick.

inline constexpr char NotNumericMessage[] = "Mintues to wait should be a numeric value";
inline constexpr char DefaultInterval[] = "5";

// The text without blanks (the space character only) at either end.
QString trimBlanks(const QString& text);

// A number as the interval box takes one: an optional sign, digits, the
// locale's decimal separator with digits, and an optional exponent. The empty
// text is not a number.
bool isNumericText(const QString& text, const QLocale& locale = QLocale());

// The interval a numeric text stands for, rounded to the nearest whole number
// with ties going to the even one (2.5 gives 2, 3.5 gives 4). Nothing when it
// lies outside the 16-bit range the count is compared with.
std::optional<qint16> intervalFromText(const QString& text, const QLocale& locale = QLocale());

} // namespace wardkeep
