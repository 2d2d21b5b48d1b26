// Reading a watch entry as the check pass does: its fields, its condition and
// match mode, and its name in lower case. The pass reads each entry once per
// list (see ListIndex); the preview reads the entry a name would make.
#pragma once

#include <QString>
#include <QStringView>

#include <QtGlobal>

#include <vector>

namespace wardkeep::checkpass {

// An entry's name in lower case: ASCII letter by letter into buffer, anything
// else by Qt's full case mapping, as the whole entry would be lowered: there
// the name is followed by the blank of " - ", and once Qt has changed a letter
// it turns a lone high surrogate before a blank into U+FFFD, one at the end
// into itself.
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
    // How the name, at the start of the entry's text, is lowered to be
    // compared: not at all (it has no capital), its ASCII capitals read as
    // small letters where they stand, or by Qt's full case mapping into a
    // string of the reader's own (a name beyond ASCII, which lowering can
    // lengthen). Names typed with capitals are the rule: a copy of each,
    // lowered, was most of what reading a long list touched.
    enum class Lowering : quint8 { None, Ascii, Own };
    Lowering lowering = Lowering::None;
    // The name's length in the entry's text; for Own its place among the
    // reader's strings.
    qint32 name = 0;
    // The name's number in what the list keeps for the entries of its mode
    // (the Exact Match names, or an automaton), once that is made; 0 for none.
    qint32 lookup = 0;
};

// A name as it stands, and whether its ASCII capitals are read as small letters.
struct EntryName
{
    QStringView text;
    bool foldCase = false;
};

// Reads one entry; a name beyond ASCII is lowered into a string of ownNames.
ReadEntry readEntry(const QString& text, std::vector<QString>& ownNames);

inline EntryName entryName(const ReadEntry& entry, const QString& text, const std::vector<QString>& ownNames)
{
    if (entry.lowering == ReadEntry::Lowering::Own)
        return {ownNames[size_t(entry.name)], false};
    return {QStringView(text).first(entry.name), entry.lowering == ReadEntry::Lowering::Ascii};
}

// The name in lower case: itself, or lowered into buffer.
QStringView loweredName(EntryName name, QString& buffer);

} // namespace wardkeep::checkpass
