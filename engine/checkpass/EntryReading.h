// Reading a watch entry as the check pass does: its fields, its condition and
// match mode, and its name in lower case. The pass reads each entry once per
// list (see ListIndex); the preview reads the entry a name would make.
#pragma once

#include <QString>
#include <QStringView>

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

enum class EntryMode { Exact, Contains, CommandLine };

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
    // The lower-cased name: a stretch of the entry's own text where lowering
    // changes nothing, else a copy of its own in the reader's loweredNames.
    qint32 lowered = -1;
    qsizetype nameFrom = 0;
    qsizetype nameLength = 0;
};

// Reads one entry; a name that lowering changes is added to loweredNames.
ReadEntry readEntry(const QString& text, std::vector<QString>& loweredNames);

} // namespace wardkeep::checkpass
