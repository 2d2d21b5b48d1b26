/*
 * Reads and writes INI-like settings for QSettings so that a save keeps the user's comments, blank
 * lines, order and spelling. parse() and render() both go through splitLines(), classify() and
 * Section, and must go on agreeing on what a line means, or a save would lose or double keys.
 * render() walks the old lines, rewrites values that differ, drops keys gone from the map and adds
 * the new ones. decodeValue() has to give back what encodeValue() wrote. format() registers
 * readDevice() and writeDevice(), through which QSettings reaches the rest.
 */
#include "SettingsFormat.h"

#include "RegularFileReader.h"

#include <QFileDevice>
#include <QList>
#include <QSet>

namespace wardkeep {

namespace {

// Has to be stepped over before a line is classified: with it in front, a header on the first line
// would not begin with "[".
constexpr QByteArrayView ByteOrderMark("\xEF\xBB\xBF");

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Takes off spaces and tabs only. A "\r" counts as text here, so callers chop it first.
QByteArrayView trimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

bool isBlankLine(QByteArrayView line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    return trimmedBlanks(line).isEmpty();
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
    // A key's value as written, and where its text starts in the line.
    QByteArrayView value;
    qsizetype valueStart = 0;
};

// The value returned is a view into the line, so the file's bytes must outlive it. offset is the
// number of bytes the caller cut from the front; it is added back so that valueStart counts from
// the uncut line. With offset 0, "  key = value" gives 8.
Line classify(QByteArrayView line, qsizetype offset)
{
    Line result;
    if (line.endsWith('\r'))
        line.chop(1);
    const QByteArrayView text = trimmedBlanks(line);
    if (text.isEmpty() || text.front() == ';' || text.front() == '#')
        return result;
    if (text.front() == '[') {
        // The last bracket closes the header: "[a]b]" names "a]b", and text after that bracket is
        // ignored.
        const qsizetype close = text.lastIndexOf(']');
        if (close < 0)
            return result;
        result.kind = Line::Kind::Section;
        result.name = QString::fromUtf8(trimmedBlanks(text.sliced(1, close - 1)));
        return result;
    }
    // Sought in the untrimmed line, so that positions still fit the line in the file. The first
    // "=" ends the name: "a=b=c" is the key "a" with the value "b=c".
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return result;
    result.name = QString::fromUtf8(trimmedBlanks(line.first(equals)));
    if (result.name.isEmpty())
        return result;
    result.kind = Line::Kind::Key;
    result.value = line.sliced(equals + 1);
    // A changed value goes where the old one began, after the user's blanks.
    qsizetype blanks = 0;
    while (blanks < result.value.size() && isBlank(result.value[blanks]))
        ++blanks;
    result.valueStart = offset + equals + 1 + blanks;
    return result;
}

// QSettings takes "/" for a group separator; a name from the file is one name.
QString hiddenSlashes(const QString& name)
{
    QString hidden = name;
    // The percent sign goes first. The other way round, the "%" of a fresh "%2F" would be escaped
    // again, into "%252F".
    hidden.replace(u'%', QLatin1String("%25"));
    hidden.replace(u'/', QLatin1String("%2F"));
    return hidden;
}

QString shownSlashes(const QString& name)
{
    // One pass from left to right, so that a character just restored is not read again: "%252F"
    // gives back "%2F", where two replacements in a row could make it "/".
    QString shown;
    shown.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QStringView rest = QStringView(name).sliced(i);
        if (rest.startsWith(QLatin1String("%2F"))) {
            shown += u'/';
            i += 2;
        } else if (rest.startsWith(QLatin1String("%25"))) {
            shown += u'%';
            i += 2;
        } else {
            shown += name[i];
        }
    }
    return shown;
}

// A section header with no name gives its keys no place in QSettings' names:
// they are left to the file as they are.
struct Section
{
    QString prefix; // "Name/", empty before the first header
    bool ignored = false;

    static Section from(const Line& header)
    {
        if (header.name.isEmpty())
            return {QString(), true};
        return {hiddenSlashes(header.name) + u'/', false};
    }
    QString keyName(const QString& key) const { return prefix + hiddenSlashes(key); }
    bool holds(const QString& name) const
    {
        // Keys before the first header have no group, so a slash marks a name as belonging to some
        // section.
        if (prefix.isEmpty())
            return !name.contains(u'/');
        // The prefix ends in "/", so "Net/" does not claim "Network/x", and at least one character
        // must be left for the key.
        return name.size() > prefix.size() && name.startsWith(prefix);
    }
};

// The file's lines without their "\n"; a "\r" before it stays with the line.
QList<QByteArrayView> splitLines(QByteArrayView text)
{
    // The lines are views into text. A final "\n" opens no empty line after it: "a\nb\n" gives two
    // lines. render() ends each line with "\n" and would otherwise add a blank line at each save.
    QList<QByteArrayView> lines;
    while (!text.isEmpty()) {
        const qsizetype end = text.indexOf('\n');
        if (end < 0) {
            lines.append(text);
            break;
        }
        lines.append(text.first(end));
        text = text.sliced(end + 1);
    }
    return lines;
}

qsizetype byteOrderMarkLength(QByteArrayView line, qsizetype index)
{
    return index == 0 && line.startsWith(ByteOrderMark) ? ByteOrderMark.size() : 0;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Line breaks of any kind, and characters no editor shows, are written as
// escapes in a quoted value.
bool mustEscape(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

// Half of a surrogate pair without its other half has no UTF-8 spelling.
bool isLoneSurrogate(const QString& value, qsizetype i)
{
    const QChar c = value[i];
    if (c.isHighSurrogate())
        return !(i + 1 < value.size() && value[i + 1].isLowSurrogate());
    if (c.isLowSurrogate())
        return !(i > 0 && value[i - 1].isHighSurrogate());
    return false;
}

// Bytes gather in plain and are decoded together, so a character of several UTF-8 bytes is not cut
// apart. flush() must come before anything is appended to result directly, or the text would
// change order.
QString unescaped(QByteArrayView text)
{
    QString result;
    QByteArray plain;
    const auto flush = [&] {
        result += QString::fromUtf8(plain);
        plain.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A backslash at the very end has nothing to escape and stands for itself.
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
            // For "u" the digits looked at are those from i + 1 to i + 4; for "x" the run ends at
            // the first character that is no hex digit.
            while (end < text.size() && isHexDigit(text[end]) && (next == 'x' || end < i + 5))
                ++end;
            // Too few digits: the backslash and the letter stay as text. i still stands on the
            // letter, so the digits after it are copied as plain characters.
            if (end == i + 1 || (next == 'u' && end != i + 5)) {
                plain += '\\';
                plain += next;
                break;
            }
            bool ok = false;
            const uint code = text.sliced(i + 1, end - i - 1).toByteArray().toUInt(&ok, 16);
            // A long \x run can overflow the number, which toUInt() reports through ok, or pass
            // the last Unicode code point.
            if (!ok || code > 0x10FFFF) {
                plain += '\\';
                plain += next;
                break;
            }
            flush();
            const char32_t character = code;
            // A surrogate half goes in as it is; this is how a lone one written by escaped() comes
            // back.
            if (code <= 0xFFFF)
                result += QChar(char16_t(code));
            else
                result += QString::fromUcs4(&character, 1);
            // The loop steps on by one itself, so i is left on the last digit used.
            i = end - 1;
            break;
        }
        default:
            if (next >= '0' && next <= '7') {
                // Up to three octal digits, the first being next itself: \101 gives 1 * 64 + 0 * 8
                // + 1 = 65, the letter "A".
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

// The way back is unescaped(). Ordinary characters gather in plain, which keeps both halves of a
// surrogate pair together until toUtf8() turns them into one character.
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

// Blanks at either end would be lost to trimming, and a leading quote would
// start a quoted value.
bool needsQuotes(const QString& value)
{
    // An empty value is written as nothing after the "=", which decodeValue() reads as empty
    // again.
    if (value.isEmpty())
        return false;
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    if (blank(value.front()) || blank(value.back()) || value.front() == u'"')
        return true;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (mustEscape(value[i]) || isLoneSurrogate(value, i))
            return true;
    }
    // A backslash or a quote further in needs no quotes: C:\new is written as it stands, since
    // decodeValue() looks for escapes only between quotes.
    return false;
}

QByteArray keyLine(const QString& key, const QVariant& value, bool crlf)
{
    QByteArray line = key.toUtf8() + '=' + SettingsFormat::encodeValue(value.toString());
    if (crlf)
        line += '\r';
    return line;
}

} // namespace

QSettings::Format SettingsFormat::format()
{
    // A static, so the format is registered once and later calls return the same value; each
    // registration would otherwise make another custom format.
    static const QSettings::Format registered = QSettings::registerFormat(
        QStringLiteral("ini"), &SettingsFormat::readDevice, &SettingsFormat::writeDevice);
    return registered;
}

QString SettingsFormat::decodeValue(QByteArrayView written)
{
    if (written.endsWith('\r'))
        written.chop(1);
    const QByteArrayView text = trimmedBlanks(written);
    // Two characters at least, so that a single quote mark is not taken for both the opening and
    // the closing one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return unescaped(text.sliced(1, text.size() - 2));
    return QString::fromUtf8(text);
}

QByteArray SettingsFormat::encodeValue(const QString& value)
{
    if (!needsQuotes(value))
        return value.toUtf8();
    return '"' + escaped(value) + '"';
}

// The first spelling of a key wins, also when its section appears again further down; render()
// counts on this when it leaves later repeats alone. Keys under a nameless header do not reach the
// map.
QSettings::SettingsMap SettingsFormat::parse(QByteArrayView text)
{
    QSettings::SettingsMap map;
    Section section;
    const QList<QByteArrayView> lines = splitLines(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype skip = byteOrderMarkLength(lines[i], i);
        const Line line = classify(lines[i].sliced(skip), skip);
        if (line.kind == Line::Kind::Section)
            section = Section::from(line);
        else if (line.kind == Line::Kind::Key && !section.ignored &&
                 !map.contains(section.keyName(line.name)))
            map.insert(section.keyName(line.name), decodeValue(line.value));
    }
    return map;
}

QByteArray SettingsFormat::render(QByteArrayView previous, const QSettings::SettingsMap& map)
{
    const QList<QByteArrayView> lines = splitLines(previous);
    // The first line decides the line ends of added lines; existing lines keep their own.
    const bool crlf = !lines.isEmpty() && lines.front().endsWith('\r');
    QList<QByteArray> out;
    QSet<QString> placed;
    QSet<QString> sectionsDone;

    // New keys go after the last key of their section's first appearance.
    const auto placeNewKeys = [&](const Section& section, qsizetype at) {
        // A section that appears again gets nothing more. A key the file holds only in the repeat
        // is written in the first appearance, where parse() finds it first.
        if (section.ignored || sectionsDone.contains(section.prefix))
            return;
        sectionsDone.insert(section.prefix);
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!section.holds(it.key()) || placed.contains(it.key()))
                continue;
            // Marked before the walk goes on, so a later line with this name counts as a repeat.
            placed.insert(it.key());
            out.insert(at++, keyLine(shownSlashes(it.key().mid(section.prefix.size())), it.value(), crlf));
        }
    };

    Section section;
    qsizetype insertAt = -1; // before the first header while no key is seen
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArrayView text = lines[i];
        const qsizetype skip = byteOrderMarkLength(text, i);
        const Line line = classify(text.sliced(skip), skip);
        if (line.kind == Line::Kind::Section) {
            // The section before this header is complete now. This must come before the header is
            // appended and insertAt is set again, since the insertion shifts what follows.
            placeNewKeys(section, insertAt >= 0 ? insertAt : out.size());
            section = Section::from(line);
            out.append(text.toByteArray());
            // Until a key is seen, new keys go right under the header.
            insertAt = out.size();
            continue;
        }
        if (line.kind != Line::Kind::Key || section.ignored) {
            out.append(text.toByteArray());
            continue;
        }
        const QString name = section.keyName(line.name);
        if (placed.contains(name)) {
            // A second spelling of a key nobody reads: as it was.
            out.append(text.toByteArray());
            continue;
        }
        const auto found = map.constFind(name);
        // A key gone from the map loses its line. The name is not marked as placed, so repeats go
        // too; one left behind would become the first and bring the key back.
        if (found == map.cend())
            continue;
        placed.insert(name);
        const QString value = found.value().toString();
        // Values are compared decoded, so one the user wrote in quotes without need keeps them as
        // long as it means the same.
        if (decodeValue(line.value) == value) {
            out.append(text.toByteArray());
        } else {
            // Keeps all up to the old value, a byte order mark included: "size = 10" set to 12 has
            // valueStart 7 and becomes "size = 12".
            QByteArray changed = text.first(line.valueStart).toByteArray() + encodeValue(value);
            if (text.endsWith('\r'))
                changed += '\r';
            out.append(changed);
        }
        // Comments and blank lines do not move this on, so new keys land above those that trail
        // the section.
        insertAt = out.size();
    }
    // The last section has no header after it to close it. For an empty file this places the keys
    // without a section.
    placeNewKeys(section, insertAt >= 0 ? insertAt : out.size());

    // Sections the file did not have yet, in QSettings' order.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Sections in the file have had their keys placed by now, so a key left over with a slash
        // needs a new header. The first such key brings in the rest of its section, and the loop
        // then skips them.
        if (placed.contains(it.key()))
            continue;
        const qsizetype slash = it.key().indexOf(u'/');
        if (slash < 0)
            continue;
        Line header;
        header.name = shownSlashes(it.key().first(slash));
        // One blank line sets the new section apart, unless the text is empty or already ends in
        // one.
        if (!out.isEmpty() && !isBlankLine(out.back()))
            out.append(crlf ? QByteArray("\r") : QByteArray());
        out.append('[' + header.name.toUtf8() + ']' + (crlf ? "\r" : ""));
        const Section added = Section::from(header);
        placeNewKeys(added, out.size());
    }

    QByteArray result;
    // The last line gets its "\n" too, even where the old file ended without one.
    for (const QByteArray& line : out) {
        result += line;
        result += '\n';
    }
    return result;
}

bool SettingsFormat::readDevice(QIODevice& device, QSettings::SettingsMap& map)
{
    // Replaces the map whole. No text is an error: lines that parse() does not know are passed
    // over.
    map = parse(device.readAll());
    return true;
}

bool SettingsFormat::writeDevice(QIODevice& device, const QSettings::SettingsMap& map)
{
    // QSettings hands over the new file only; the old one, still in place under
    // QSettings' lock, gives the lines to keep.
    QByteArray previous;
    // A device that is no file has no old lines, so the text is then made from the map alone.
    if (const auto* file = qobject_cast<const QFileDevice*>(&device)) {
        const RegularFileReader::Result old = RegularFileReader::read(file->fileName(), SizeLimit);
        if (old.status == RegularFileReader::Status::Refused)
            return false; // what could not be read is not replaced
        previous = old.bytes;
    }
    const QByteArray text = render(previous, map);
    // A short write counts as a failure, so QSettings is not told that a cut-off file was saved.
    return device.write(text) == text.size();
}

} // namespace wardkeep
