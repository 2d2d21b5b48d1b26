#include "engine/checkpass/EntryReading.h"

#include "engine/WatchEntry.h"

#include <algorithm>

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

EntryFields entryFields(QStringView text)
{
    EntryFields fields;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = findFieldSeparator(text, from);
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
void LoweredNames::reserve(qsizetype characters)
{
    m_block.reserve(size_t(characters));
}

ReadEntry readEntry(const QString& text, LoweredNames& names)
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
    constexpr qsizetype Places = std::numeric_limits<qint32>::max();
    if (!upper && !wide && text.size() <= Places) {
        entry.nameFrom = qint32(field.data() - text.data());
        entry.nameLength = qint32(field.size());
        return entry;
    }
    std::vector<char16_t>& block = names.m_block;
    if (!wide && field.size() <= qsizetype(block.capacity() - block.size()) &&
        qsizetype(block.size()) + field.size() <= Places) {
        entry.nameIn = ReadEntry::NameIn::Block;
        entry.nameFrom = qint32(block.size());
        entry.nameLength = qint32(field.size());
        for (QChar c : field)
            block.push_back(asciiLower(c.unicode()));
        return entry;
    }
    QString buffer;
    const QStringView name = lowerCased(field, buffer);
    entry.nameIn = ReadEntry::NameIn::Own;
    entry.nameFrom = qint32(names.m_own.size());
    entry.nameLength = qint32(std::min(name.size(), Places));
    names.m_own.push_back(name.toString());
    return entry;
}

} // namespace wardkeep::checkpass
