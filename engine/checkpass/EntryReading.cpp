#include "engine/checkpass/EntryReading.h"

#include "engine/WatchEntry.h"

#include <limits>

namespace wardkeep::checkpass {

namespace {

char16_t asciiLower(char16_t u)
{
    return u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u;
}

} // namespace

QStringView lowerCased(QStringView text, QString& buffer)
{
    bool hasUpper = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80) {
            buffer = (text.toString() + u' ').toLower();
            buffer.chop(1);
            return buffer;
        }
        hasUpper = hasUpper || (u >= u'A' && u <= u'Z');
    }
    if (!hasUpper)
        return text;
    buffer.resize(text.size());
    QChar* out = buffer.data();
    for (QChar c : text)
        *out++ = QChar(asciiLower(c.unicode()));
    return buffer;
}

bool lowerEquals(QStringView text, QStringView word)
{
    if (text.size() != word.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u >= 0x80)
            return text.toString().toLower() == word;
        if (asciiLower(u) != word[i].unicode())
            return false;
    }
    return true;
}

namespace {

// Where the next " - " starts at or after from, or -1, as findFieldSeparator
// tells it. The dash is the rare character of the three, and Qt looks for one
// character many at a time: reading a long list, the plain scan was most of
// reading each entry.
qsizetype separatorFrom(QStringView text, qsizetype from)
{
    for (qsizetype dash = from + 1; dash + 1 < text.size(); ++dash) {
        dash = text.indexOf(u'-', dash);
        if (dash < 0 || dash + 1 >= text.size())
            return -1;
        if (text[dash - 1] == u' ' && text[dash + 1] == u' ')
            return dash - 1;
    }
    return -1;
}

} // namespace

EntryFields entryFields(QStringView text)
{
    EntryFields fields;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = separatorFrom(text, from);
        if (fields.count < 4)
            fields.field[fields.count] = at < 0 ? text.sliced(from) : text.sliced(from, at - from);
        ++fields.count;
        if (at < 0)
            return fields;
        from = at + FieldSeparator.size();
    }
}

QString missingField(QStringView entry, const char* field)
{
    return QStringLiteral("Subscript out of range: the watch entry \"%1\" has no %2")
        .arg(entry, QLatin1String(field));
}

EntryMode entryMode(QStringView field)
{
    const QStringView mode = trimSpaces(field);
    if (lowerEquals(mode, u"exact match"))
        return EntryMode::Exact;
    if (lowerEquals(mode, u"command line"))
        return EntryMode::CommandLine;
    return EntryMode::Contains;
}

// Lower-casing maps each character on its own and never makes a blank or a
// dash, so the fields of the lower-cased entry are the lower-cased fields of
// the entry: only those compared need lowering.
ReadEntry readEntry(const QString& text, std::vector<QString>& ownNames)
{
    ReadEntry entry;
    if (text.isEmpty())
        return entry;
    const EntryFields fields = entryFields(text);
    if (fields.count < 2) {
        entry.kind = ReadEntry::Kind::NoCondition;
        return entry;
    }
    const QStringView condition = trimSpaces(fields.field[1]);
    entry.wantFound = lowerEquals(condition, u"found");
    if (!entry.wantFound && !lowerEquals(condition, u"not found"))
        return entry;
    if (fields.count < 3) {
        entry.kind = ReadEntry::Kind::NoMode;
        return entry;
    }
    entry.kind = ReadEntry::Kind::Ready;
    entry.mode = entryMode(fields.field[2]);
    const QStringView field = fields.field[0];
    bool upper = false;
    bool wide = false;
    for (QChar c : field) {
        const char16_t u = c.unicode();
        upper = upper || (u >= u'A' && u <= u'Z');
        wide = wide || u >= 0x80;
    }
    if (!wide && field.size() <= std::numeric_limits<qint32>::max()) {
        entry.lowering = upper ? ReadEntry::Lowering::Ascii : ReadEntry::Lowering::None;
        entry.name = qint32(field.size());
        return entry;
    }
    QString buffer;
    const QStringView name = lowerCased(field, buffer);
    entry.lowering = ReadEntry::Lowering::Own;
    entry.name = qint32(ownNames.size());
    ownNames.push_back(name.toString());
    return entry;
}

QStringView loweredName(EntryName name, QString& buffer)
{
    if (!name.foldCase)
        return name.text;
    buffer.resize(name.text.size());
    QChar* out = buffer.data();
    for (QChar c : name.text)
        *out++ = QChar(asciiLower(c.unicode()));
    return buffer;
}

} // namespace wardkeep::checkpass
