#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace wardkeep {

enum class Condition { Found, NotFound };
// CommandLine looks for the name in the whole command line, so that a script
// run by an interpreter can be told from the interpreter's other scripts.
enum class MatchMode { Exact, Contains, CommandLine };

// The separator between the fields of a watch entry.
inline constexpr QStringView FieldSeparator = u" - ";

// Builds the entry text from the window's choices. The tags carry their own
// blanks, so each boundary has two spaces before its dash; the check pass and
// every Data.txt already written depend on exactly these bytes.
QString composeWatchEntry(const QString& name, Condition condition, MatchMode mode, const QString& program);

// True when the text holds a character other than the space character.
bool hasNonSpace(QStringView text);

// True when the text holds CR or LF, either of which would split an entry.
bool hasLineBreak(QStringView text);

// A process name as the process list shows it: control characters (CR, LF,
// tab, the line separator, a bidirectional override, ...) become U+FFFD, so
// they are seen, and a name picked from the list can never carry them into an
// entry. The check pass compares real names.
QString processNameForDisplay(const QString& name);

// Removes the space character (only that one) from both ends.
QStringView trimSpaces(QStringView text);

// Where the next " - " starts at or after from, or -1. Entries are short, so
// a plain scan beats a general substring search here.
// Inline: the check pass calls it for every field of every entry.
inline qsizetype findFieldSeparator(QStringView text, qsizetype from)
{
    for (qsizetype i = from; i + 2 < text.size(); ++i) {
        if (text[i] == u' ' && text[i + 1] == u'-' && text[i + 2] == u' ')
            return i;
    }
    return -1;
}

// Splits at every " - ", left to right, without overlap, keeping empty fields.
QList<QStringView> splitEntryFields(QStringView text);

} // namespace wardkeep
