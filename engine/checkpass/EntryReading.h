// Reading a watch entry as the check pass does: its fields, its condition and
// match mode, and its name in lower case. The pass reads each entry once per
// list (see ListIndex); the preview reads the entry a name would make.
#pragma once

#include <QString>
#include <QStringView>

#include <QtGlobal>

#include <limits>
#include <vector>

namespace wardkeep::checkpass {

// An entry's name in lower case. Entries are nearly always ASCII, and
// lowering those into one reused buffer keeps a pass over a long list free of
// allocations; anything else takes Qt's full case mapping, as the whole entry
// would: there the name is followed by the blank of " - ", and once Qt has
// changed a letter it turns a lone high surrogate before a blank into U+FFFD,
// one at the end into itself.
QStringView lowerCased(QStringView text, QString& buffer);

// Whether a text, lower-cased, equals a lower-case ASCII word.
bool lowerEquals(QStringView text, QStringView word);

// The first four fields of an entry and how many there are in all.
struct EntryFields
{
    QStringView field[4];
    int count = 0;
};

// The same split as splitEntryFields, without a list to allocate.
EntryFields entryFields(QStringView text);

QString missingField(QStringView entry, const char* field);

enum class EntryMode : quint8 { Exact, Contains, CommandLine };

// The match field, trimmed and in lower case: "exact match" and "command
// line" are their modes, anything else matches a part of a name.
EntryMode entryMode(QStringView field);

// One entry as the pass reads it.
struct ReadEntry
{
    enum class Kind : quint8 { PassedOver, NoCondition, NoMode, Ready };
    Kind kind = Kind::PassedOver;
    bool wantFound = false;
    EntryMode mode = EntryMode::Contains;
    // Where the lower-cased name is: a stretch of the entry's own text where
    // lowering changes nothing, else in the reader's LoweredNames.
    enum class NameIn : quint8 { Entry, Block, Own };
    NameIn nameIn = NameIn::Entry;
    // Into the entry's text or the block; for Own the place in the list of
    // names of their own.
    qint32 nameFrom = 0;
    qint32 nameLength = 0;
};

// The lower-cased names that differ from their entries' text. Names typed
// with capitals are the rule, and lowering each into a string of its own was
// most of reading a long list: ASCII ones go side by side into one block,
// taken at once for as many characters as the list's entries hold, and only
// names Qt's full case mapping lowers (or a block that is full) take a string
// each. Names are found by their place, so nothing handed out moves.
class LoweredNames
{
public:
    // Room in the block, in characters.
    void reserve(qsizetype characters);

    QStringView nameOf(const ReadEntry& entry, const QString& text) const
    {
        switch (entry.nameIn) {
        case ReadEntry::NameIn::Entry:
            return QStringView(text).sliced(entry.nameFrom, entry.nameLength);
        case ReadEntry::NameIn::Block:
            return QStringView(m_block.data() + entry.nameFrom, entry.nameLength);
        case ReadEntry::NameIn::Own:
            break;
        }
        return m_own[size_t(entry.nameFrom)];
    }

private:
    friend ReadEntry readEntry(const QString& text, LoweredNames& names);

    std::vector<char16_t> m_block;
    std::vector<QString> m_own;
};

// Reads one entry; a name that lowering changes is kept in names.
ReadEntry readEntry(const QString& text, LoweredNames& names);

} // namespace wardkeep::checkpass
