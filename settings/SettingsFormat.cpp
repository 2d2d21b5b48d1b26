#include "settings/SettingsFormat.h"

#include "base/TextCleaning.h"

#include <QList>
#include <QStringDecoder>

namespace wardkeep {

namespace {

constexpr QByteArrayView ByteOrderMark("\xEF\xBB\xBF");

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// UTF-8 as written. QString::fromUtf8 drops a U+FEFF at the start of what it
// is given, which here is the start of a name or a value, not of the file: a
// value that begins with one would lose it. The file's own byte order mark is
// skipped where the file begins, and only there.
QString fromUtf8(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return utf8.decode(bytes);
}

// One line of the file, as both the reader and the writer understand it.
struct Line
{
    enum class Kind {
        Other, // blank, comment, or nothing this format knows
        Section,
        Key,
    };
    Kind kind = Kind::Other;
    QString name;
    // Where the line starts in the text, and where it ends before its "\n"
    // (or the end of the text); whether a "\n" follows.
    qsizetype start = 0;
    qsizetype end = 0;
    bool terminated = false;
    bool blank = false;
    // A key's value as written: after the user's blanks following "=", up to
    // the end of the line without its "\r".
    qsizetype valueStart = 0;
    qsizetype valueEnd = 0;
};

void classify(QByteArrayView text, Line& result)
{
    qsizetype begin = result.start;
    // The file's byte order mark, not a part of its first line.
    if (begin == 0 && text.startsWith(ByteOrderMark))
        begin = ByteOrderMark.size();
    qsizetype end = qMax(begin, result.end);
    if (end > begin && text[end - 1] == '\r')
        --end;
    const QByteArrayView line = text.sliced(begin, end - begin);
    const QByteArrayView trimmed = trimmedBlanks(line);
    result.blank = trimmed.isEmpty();
    if (trimmed.isEmpty() || trimmed.front() == ';' || trimmed.front() == '#')
        return;
    if (trimmed.front() == '[') {
        const qsizetype close = trimmed.lastIndexOf(']');
        if (close < 0)
            return;
        result.kind = Line::Kind::Section;
        result.name = fromUtf8(trimmedBlanks(trimmed.sliced(1, close - 1)));
        return;
    }
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return;
    result.name = fromUtf8(trimmedBlanks(line.first(equals)));
    if (result.name.isEmpty())
        return;
    result.kind = Line::Kind::Key;
    // A changed value goes where the old one began, after the user's blanks.
    qsizetype valueStart = begin + equals + 1;
    while (valueStart < end && isBlank(text[valueStart]))
        ++valueStart;
    result.valueStart = valueStart;
    result.valueEnd = end;
}

// The file's lines; a "\r" before a "\n" stays with its line.
QList<Line> splitLines(QByteArrayView text)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < text.size()) {
        Line line;
        line.start = start;
        const qsizetype newline = text.indexOf('\n', start);
        line.terminated = newline >= 0;
        line.end = line.terminated ? newline : text.size();
        classify(text, line);
        lines.append(line);
        start = line.end + 1;
    }
    return lines;
}

bool isSection(const Line& line, QStringView section)
{
    return line.kind == Line::Kind::Section && line.name.compare(section, Qt::CaseInsensitive) == 0;
}

// The line a key is read from: the first one naming it in any appearance of
// the section. -1 when there is none.
qsizetype keyLineIndex(const QList<Line>& lines, QStringView section, QStringView key)
{
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == Line::Kind::Section)
            inSection = isSection(line, section);
        else if (inSection && line.kind == Line::Kind::Key &&
                 line.name.compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Line breaks of any kind, and characters no editor shows or that turn the
// line around (the one rule of base/TextCleaning.h), are written as escapes in
// a quoted value. U+FEFF is one of them: other readers, earlier copies of this
// program among them, drop it at the start of a value.
bool mustEscape(QChar c)
{
    return isControlCharacter(c.unicode());
}

// Half of a surrogate pair without its other half has no UTF-8 spelling.
bool isLoneSurrogate(QStringView value, qsizetype i)
{
    const QChar c = value[i];
    if (c.isHighSurrogate())
        return !(i + 1 < value.size() && value[i + 1].isLowSurrogate());
    if (c.isLowSurrogate())
        return !(i > 0 && value[i - 1].isHighSurrogate());
    return false;
}

QString unescaped(QByteArrayView text)
{
    QString result;
    QByteArray plain;
    const auto flush = [&] {
        result += fromUtf8(plain);
        plain.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            plain += c;
            continue;
        }
        const char next = text[++i];
        const auto simple = [&](char meant) { plain += meant; };
        switch (next) {
        case 'n':
            simple('\n');
            break;
        case 'r':
            simple('\r');
            break;
        case 't':
            simple('\t');
            break;
        case 'a':
            simple('\a');
            break;
        case 'b':
            simple('\b');
            break;
        case 'f':
            simple('\f');
            break;
        case 'v':
            simple('\v');
            break;
        case '"':
        case '\\':
        case '\'':
        case '?':
            simple(next);
            break;
        case 'u':
        case 'x': {
            // \uXXXX is ours, exactly four digits; \x with as many digits as
            // follow is what Qt's INI writer left in earlier files.
            qsizetype end = i + 1;
            while (end < text.size() && isHexDigit(text[end]) && (next == 'x' || end < i + 5))
                ++end;
            if (end == i + 1 || (next == 'u' && end != i + 5)) {
                plain += '\\';
                plain += next;
                break;
            }
            bool ok = false;
            const uint code = text.sliced(i + 1, end - i - 1).toByteArray().toUInt(&ok, 16);
            if (!ok || code > 0x10FFFF) {
                plain += '\\';
                plain += next;
                break;
            }
            flush();
            const char32_t character = code;
            if (code <= 0xFFFF)
                result += QChar(char16_t(code));
            else
                result += QString::fromUcs4(&character, 1);
            i = end - 1;
            break;
        }
        default:
            if (next >= '0' && next <= '7') {
                uint code = 0;
                qsizetype end = i;
                while (end < text.size() && end < i + 3 && text[end] >= '0' && text[end] <= '7')
                    code = code * 8 + uint(text[end++] - '0');
                flush();
                result += QChar(char16_t(code));
                i = end - 1;
            } else {
                // Not an escape: a backslash typed by hand means itself.
                plain += '\\';
                plain += next;
            }
        }
    }
    flush();
    return result;
}

QByteArray escaped(const QString& value)
{
    QByteArray result;
    QString plain;
    const auto flush = [&] {
        result += plain.toUtf8();
        plain.clear();
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\' || c == u'"') {
            flush();
            result += '\\';
            result += char(c.unicode());
        } else if (c == u'\n') {
            flush();
            result += "\\n";
        } else if (c == u'\r') {
            flush();
            result += "\\r";
        } else if (c == u'\t') {
            flush();
            result += "\\t";
        } else if (mustEscape(c) || isLoneSurrogate(value, i)) {
            flush();
            result += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
        } else {
            plain += c;
        }
    }
    flush();
    return result;
}

bool isBlankChar(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Blanks at either end would be lost to trimming, and a leading quote would
// start a quoted value.
bool needsQuotes(const QString& value)
{
    if (value.isEmpty())
        return false;
    if (isBlankChar(value.front()) || isBlankChar(value.back()) || value.front() == u'"')
        return true;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (mustEscape(value[i]) || isLoneSurrogate(value, i))
            return true;
    }
    return false;
}

} // namespace

QString SettingsFormat::decodeValue(QByteArrayView written)
{
    if (written.endsWith('\r'))
        written.chop(1);
    const QByteArrayView text = trimmedBlanks(written);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return unescaped(text.sliced(1, text.size() - 2));
    return fromUtf8(text);
}

QByteArray SettingsFormat::encodeValue(const QString& value)
{
    if (!needsQuotes(value))
        return value.toUtf8();
    return '"' + escaped(value) + '"';
}

bool SettingsFormat::canName(QStringView key)
{
    if (key.isEmpty() || isBlankChar(key.front()) || isBlankChar(key.back()))
        return false;
    if (key.front() == u'[' || key.front() == u';' || key.front() == u'#')
        return false;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key[i];
        // U+FEFF may stay: a name never stands where the file begins.
        if (c == u'=' || (mustEscape(c) && c != QChar(0xFEFF)) || isLoneSurrogate(key, i))
            return false;
    }
    return true;
}

std::optional<QString> SettingsFormat::value(QByteArrayView text, QStringView section, QStringView key)
{
    const QList<Line> lines = splitLines(text);
    const qsizetype index = keyLineIndex(lines, section, key);
    if (index < 0)
        return std::nullopt;
    const Line& line = lines[index];
    return decodeValue(text.sliced(line.valueStart, line.valueEnd - line.valueStart));
}

std::optional<QByteArray> SettingsFormat::withValue(QByteArrayView text, QStringView section, QStringView key,
                                                    const QString& value)
{
    if (!canName(key))
        return std::nullopt;
    const QList<Line> lines = splitLines(text);
    const qsizetype index = keyLineIndex(lines, section, key);
    if (index >= 0) {
        const Line& line = lines[index];
        if (decodeValue(text.sliced(line.valueStart, line.valueEnd - line.valueStart)) == value)
            return text.toByteArray();
        return text.first(line.valueStart).toByteArray() + encodeValue(value) +
               text.sliced(line.valueEnd).toByteArray();
    }

    // New lines end as the file's first line does.
    const QByteArray lineEnd = !lines.isEmpty() && lines.front().terminated && lines.front().end > 0 &&
                                       text[lines.front().end - 1] == '\r'
                                   ? QByteArrayLiteral("\r\n")
                                   : QByteArrayLiteral("\n");
    const QByteArray newLine = key.toUtf8() + '=' + encodeValue(value) + lineEnd;

    // After the last key of the section's first appearance, before any blank
    // line or comment that leads to the next section.
    qsizetype after = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (after < 0) {
            if (isSection(lines[i], section))
                after = i;
            continue;
        }
        if (lines[i].kind == Line::Kind::Section)
            break;
        if (lines[i].kind == Line::Kind::Key)
            after = i;
    }
    // A last line without a line end gets one before anything follows it. A
    // "\r" it ends in is read as half of a line end already, so "\n" is all
    // it takes; one more "\r" would become a part of its value.
    const QByteArray closing = text.endsWith('\r') ? QByteArrayLiteral("\n") : lineEnd;
    if (after >= 0) {
        const Line& line = lines[after];
        QByteArray result = text.toByteArray();
        if (line.terminated)
            result.insert(line.end + 1, newLine);
        else
            result += closing + newLine;
        return result;
    }

    // A section of its own at the end, set off by a blank line.
    QByteArray result = text.toByteArray();
    if (!result.isEmpty() && !result.endsWith('\n'))
        result += closing;
    if (!lines.isEmpty() && !lines.back().blank)
        result += lineEnd;
    result += '[' + section.toUtf8() + ']' + lineEnd + newLine;
    return result;
}

} // namespace wardkeep
