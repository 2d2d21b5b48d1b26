#include "engine/Interval.h"

#include "engine/WatchEntry.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace wardkeep {

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The text in the C form strtod reads, or nothing when it is not a number.
std::optional<QByteArray> plainNumber(const QString& text, const QLocale& locale)
{
    const QString separator = locale.decimalPoint();
    QByteArray plain;
    qsizetype i = 0;
    const auto digits = [&] {
        const qsizetype start = i;
        while (i < text.size() && isAsciiDigit(text[i]))
            plain += char(text[i++].unicode());
        return i - start;
    };

    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        plain += char(text[i++].unicode());
    qsizetype mantissa = digits();
    if (!separator.isEmpty() && QStringView(text).sliced(i).startsWith(separator)) {
        i += separator.size();
        plain += '.';
        mantissa += digits();
    }
    if (mantissa == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        plain += 'e';
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
            plain += char(text[i++].unicode());
        if (digits() == 0)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    return plain;
}

} // namespace

QString trimBlanks(const QString& text)
{
    return trimSpaces(text).toString();
}

bool isNumericText(const QString& text, const QLocale& locale)
{
    return plainNumber(text, locale).has_value();
}

std::optional<qint16> intervalFromText(const QString& text, const QLocale& locale)
{
    const std::optional<QByteArray> plain = plainNumber(text, locale);
    if (!plain)
        return std::nullopt;
    // The text is already known to be a number, so a conversion out of range
    // is either too large for a double, which no interval can be, or too
    // close to zero for one, which is zero as far as a count of minutes goes.
    // strtod tells the two apart (infinity or not) where a plain failure
    // would not; the C locale keeps it reading the '.' plainNumber writes.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    errno = 0;
    const double parsed = strtod_l(plain->constData(), nullptr, cLocale);
    if (errno == ERANGE && std::isinf(parsed))
        return std::nullopt;
    // nearbyint rounds half to even in the default rounding mode.
    const double value = std::nearbyint(parsed);
    if (!(value >= std::numeric_limits<qint16>::min() && value <= std::numeric_limits<qint16>::max()))
        return std::nullopt;
    return qint16(value);
}

} // namespace wardkeep
