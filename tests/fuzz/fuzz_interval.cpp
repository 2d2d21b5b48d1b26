// The "minutes to wait" rules on any text, in three locales: no crash or
// undefined behaviour, and the answers follow from the rules themselves.
//
// A numeric text is an optional sign, digits with the locale's decimal
// separator somewhere among them (at least one digit in all), and an
// optional exponent. Its interval is the number rounded to the nearest whole
// one, ties to the even one, when that fits in 16 bits; nothing otherwise.

#include "engine/Interval.h"

#include <QLocale>
#include <QString>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

using namespace wardkeep;

namespace {

[[noreturn]] void fail(const char* what, const QString& text, const QLocale& locale)
{
    std::fprintf(stderr, "%s: [%s] in %s\n", what, text.toUtf8().constData(),
                 locale.name().toUtf8().constData());
    std::abort();
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The text in the form from_chars reads, when it is numeric.
std::optional<std::string> numericForm(const QString& text, const QString& separator)
{
    std::string plain;
    qsizetype i = 0;
    qsizetype digits = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-')
            plain += '-';
        ++i;
    }
    for (; i < text.size() && isDigit(text[i]); ++i, ++digits)
        plain += char(text[i].unicode());
    if (QStringView(text).sliced(i).startsWith(separator)) {
        i += separator.size();
        plain += '.';
        for (; i < text.size() && isDigit(text[i]); ++i, ++digits)
            plain += char(text[i].unicode());
    }
    if (digits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        plain += 'e';
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
            if (text[i] == u'-')
                plain += '-';
            ++i;
        }
        const qsizetype exponentStart = i;
        for (; i < text.size() && isDigit(text[i]); ++i)
            plain += char(text[i].unicode());
        if (i == exponentStart)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    return plain;
}

void checkIn(const QString& text, const QLocale& locale)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    if (trimBlanks(text) != text.mid(begin, end - begin))
        fail("trimming took other than the blanks at the ends", text, locale);

    const std::optional<std::string> plain = numericForm(text, locale.decimalPoint());
    const bool numeric = isNumericText(text, locale);
    if (numeric != plain.has_value())
        fail("numeric or not", text, locale);
    const std::optional<qint16> interval = intervalFromText(text, locale);
    if (!plain) {
        if (interval)
            fail("an interval from a text that is no number", text, locale);
        return;
    }

    double value = 0;
    const auto [parsedTo, error] = std::from_chars(plain->data(), plain->data() + plain->size(), value);
    if (parsedTo != plain->data() + plain->size())
        fail("the reference could not read the number", text, locale);
    if (error == std::errc::result_out_of_range) {
        // from_chars reports both ends of the range alike; strtod (the C
        // locale's, which the form at hand is written in) tells them apart:
        // a number beyond a double comes back infinite, one too close to zero
        // does not. The exponent's sign alone misleads: 1e309 is 10000e305.
        const bool tiny = !std::isinf(std::strtod(plain->c_str(), nullptr));
        if (!tiny) {
            if (interval)
                fail("an interval from a number beyond a double", text, locale);
            return;
        }
        // Too close to zero for a double: zero minutes, not out of range.
        value = 0;
    }

    const double below = std::floor(value);
    const double fraction = value - below;
    double rounded = fraction < 0.5 ? below : fraction > 0.5 ? below + 1 : below;
    if (fraction == 0.5 && std::fmod(below, 2) != 0)
        rounded = below + 1;
    const bool fits = rounded >= -32768 && rounded <= 32767;
    if (fits != interval.has_value())
        fail(fits ? "no interval from a number in range" : "an interval from a number out of range", text,
             locale);
    if (interval && double(*interval) != rounded)
        fail("the interval is not the number rounded half to even", text, locale);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QLocale locales[] = {QLocale::c(), QLocale(QLocale::German, QLocale::Germany),
                                      QLocale(QLocale::Arabic, QLocale::Egypt)};
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QLocale& locale : locales)
        checkIn(text, locale);
    return 0;
}
