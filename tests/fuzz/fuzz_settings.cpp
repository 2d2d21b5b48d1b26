// The settings file's reader and writer: whatever a file holds, writing one
// key gives that key the new value and leaves every other key's value as it
// was; the bytes change only in that key's line, or gain one new line (with a
// section header, set off by a blank line, when the file had no section of
// ours). Names the format cannot hold are refused.
//
// Input: the file's bytes, then optionally a NUL byte and the key and value as
// UTF-16 (separated by U+0000), so names and values reach every code unit a
// text box can hold, lone surrogates included. Without a NUL, each key the
// file holds is rewritten, and one new key is added.

#include "settings/SettingsFormat.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using wardkeep::SettingsFormat;

const QString Section = QStringLiteral("Opt");

[[noreturn]] void fail(const char* what, const QByteArray& before, const QString& key, const QString& value)
{
    std::fprintf(stderr, "%s\nkey [%s] value [%s]\nfile:\n%s\n", what, key.toUtf8().constData(),
                 value.toUtf8().constData(), before.toHex(' ').constData());
    std::abort();
}

QString utf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QByteArray trimmed(QByteArray text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// The file's lines, each with its "\n" where it has one.
QList<QByteArray> linesOf(const QByteArray& text)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype newline = text.indexOf('\n', start);
        const qsizetype end = newline < 0 ? text.size() : newline + 1;
        lines.append(text.mid(start, end - start));
        start = end;
    }
    return lines;
}

struct Key
{
    QString name;
    qsizetype line; // the line it is read from
};

// A plain walk of the rules: the names of our section's keys, first spelling
// of each (letter case aside), and the line each is read from.
QList<Key> keysOf(const QByteArray& text)
{
    QList<Key> keys;
    bool ours = false;
    const QList<QByteArray> lines = linesOf(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (i == 0 && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        const QByteArray text = trimmed(line);
        if (text.isEmpty() || text.front() == ';' || text.front() == '#')
            continue;
        if (text.front() == '[') {
            const qsizetype close = text.lastIndexOf(']');
            if (close >= 0)
                ours = utf8(trimmed(text.mid(1, close - 1))).compare(Section, Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!ours || equals < 0)
            continue;
        const QString name = utf8(trimmed(line.left(equals)));
        if (name.isEmpty())
            continue;
        bool known = false;
        for (const Key& key : keys)
            known = known || key.name.compare(name, Qt::CaseInsensitive) == 0;
        if (!known)
            keys.append({name, i});
    }
    return keys;
}

// Names no INI line can hold as themselves.
bool plainlyUnnameable(const QString& key)
{
    if (key.isEmpty() || key.contains(u'=') || key.contains(u'\n') || key.contains(u'\r'))
        return true;
    const QChar first = key.front();
    const QChar last = key.back();
    return first == u' ' || first == u'\t' || last == u' ' || last == u'\t' || first == u'[' ||
           first == u';' || first == u'#';
}

void checkWrite(const QByteArray& before, const QString& key, const QString& value)
{
    const std::optional<QByteArray> written = SettingsFormat::withValue(before, Section, key, value);
    if (!SettingsFormat::canName(key)) {
        if (written)
            fail("a name the format refuses was written", before, key, value);
        return;
    }
    if (plainlyUnnameable(key))
        fail("a name no line can hold is taken", before, key, value);
    if (!written)
        fail("a name the format takes was not written", before, key, value);
    const QByteArray& after = *written;

    // The values: the key's is the new one, every other one as it was.
    if (SettingsFormat::value(after, Section, key) != value)
        fail("the written value does not read back", before, key, value);
    const QList<Key> keysBefore = keysOf(before);
    const QList<Key> keysAfter = keysOf(after);
    qsizetype existing = -1;
    for (qsizetype i = 0; i < keysBefore.size(); ++i) {
        const Key& other = keysBefore[i];
        if (other.name.compare(key, Qt::CaseInsensitive) == 0) {
            existing = i;
            continue;
        }
        if (SettingsFormat::value(after, Section, other.name) !=
            SettingsFormat::value(before, Section, other.name))
            fail("another key's value changed", before, key, value);
    }
    // The same names in the same order, the new one aside.
    QStringList namesBefore;
    QStringList namesAfter;
    for (const Key& k : keysBefore)
        namesBefore << k.name;
    for (const Key& k : keysAfter) {
        if (existing >= 0 || k.name.compare(key, Qt::CaseInsensitive) != 0)
            namesAfter << k.name;
    }
    if (namesAfter != namesBefore || keysAfter.size() != keysBefore.size() + (existing < 0 ? 1 : 0))
        fail("keys came, went or changed their names", before, key, value);
    if (SettingsFormat::withValue(after, Section, key, value) != after)
        fail("writing the same value again changes the file", before, key, value);

    // The bytes.
    const QList<QByteArray> old = linesOf(before);
    const QList<QByteArray> now = linesOf(after);
    if (existing >= 0) {
        const qsizetype at = keysBefore[existing].line;
        if (now.size() != old.size())
            fail("a changed value added or took lines", before, key, value);
        for (qsizetype i = 0; i < old.size(); ++i) {
            if (i != at && now[i] != old[i])
                fail("a line other than the key's changed", before, key, value);
        }
        return;
    }
    const qsizetype added = now.size() - old.size();
    if (added < 1 || added > 3)
        fail("a new key added other than one line, or a section", before, key, value);
    qsizetype at = 0;
    while (at < old.size() && now[at] == old[at])
        ++at;
    // A last line without a line end gets one when the new lines follow it.
    if (at == old.size() - 1 && !old[at].endsWith('\n') &&
        (now[at] == old[at] + "\n" || now[at] == old[at] + "\r\n"))
        ++at;
    for (qsizetype i = at; i < old.size(); ++i) {
        if (now[i + added] != old[i])
            fail("lines after the new key changed", before, key, value);
    }
    const QByteArray keyLine = now[at + added - 1];
    if (!keyLine.startsWith(key.toUtf8() + '='))
        fail("the new line is not the key's", before, key, value);
    if (added >= 2) {
        QByteArray header = now[at + added - 2];
        if (header.endsWith('\n'))
            header.chop(1);
        if (header.endsWith('\r'))
            header.chop(1);
        if (header != "[Opt]" || at != old.size())
            fail("a new section is not a header of ours at the end", before, key, value);
        if (added == 3 && !now[at].trimmed().isEmpty())
            fail("the line before a new section is not blank", before, key, value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) {
        const QByteArray file = bytes.left(nul);
        const QByteArray rest = bytes.mid(nul + 1);
        // The copy in rest is aligned for char16_t; the fuzzer's data need not be.
        const QString text =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(rest.constData()), rest.size() / 2);
        const qsizetype split = text.indexOf(QChar(u'\0'));
        const QString key = split < 0 ? text : text.left(split);
        const QString value = split < 0 ? QString() : text.mid(split + 1);
        checkWrite(file, key, value);
        return 0;
    }
    const QList<Key> keys = keysOf(bytes);
    for (qsizetype i = 0; i < keys.size() && i < 8; ++i) {
        const QString old = SettingsFormat::value(bytes, Section, keys[i].name).value_or(QString());
        checkWrite(bytes, keys[i].name, old + QStringLiteral(" "));
        checkWrite(bytes, keys[i].name.toUpper(), QString());
    }
    checkWrite(bytes, QStringLiteral("TextWhen"), QStringLiteral("ding.wav "));
    return 0;
}
