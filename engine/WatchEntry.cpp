/*
 * Joins a name, condition, match mode and optional program into one line of text, and splits such
 * a line back into fields at the same separator. The text checks and the trimming treat only
 * U+0020 as a space, so a tab counts as content.
 */
#include "engine/WatchEntry.h"

#include "base/TextCleaning.h"

namespace wardkeep {

QString composeWatchEntry(const QString& name, Condition condition, MatchMode mode, const QString& program)
{
    QString entry = name;
    entry += condition == Condition::Found ? u" - Found " : u" - Not Found ";
    switch (mode) {
    case MatchMode::Exact:
        entry += u" - Exact Match ";
        break;
    case MatchMode::Contains:
        entry += u" - Contains ";
        break;
    case MatchMode::CommandLine:
        // A reader that knows only the first two tags takes any other as a
        // partial match on the executable name: older copies still check it.
        entry += u" - Command Line ";
        break;
    }
    // A program of spaces alone adds no field: "x" gives "x - Found  - Exact Match ", three fields
    // when split, and a program makes a fourth.
    if (hasNonSpace(program)) {
        entry += FieldSeparator;
        entry += program;
    }
    return entry;
}

bool hasNonSpace(QStringView text)
{
    for (QChar c : text) {
        if (c != u' ')
            return true;
    }
    return false;
}

bool hasLineBreak(QStringView text)
{
    for (QChar c : text) {
        if (c == u'\r' || c == u'\n')
            return true;
    }
    return false;
}

QString processNameForDisplay(const QString& name)
{
    return withoutControlCharacters(name, ControlShown::Marked);
}

QStringView trimSpaces(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    // Text of spaces alone leaves begin equal to end, so the view is empty.
    return text.sliced(begin, end - begin);
}

QList<QStringView> splitEntryFields(QStringView text)
{
    QList<QStringView> fields;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = findFieldSeparator(text, from);
        if (at < 0) {
            fields.append(text.sliced(from));
            return fields;
        }
        fields.append(text.sliced(from, at - from));
        // Resuming past the whole separator splits "a - - b" into "a" and "- b"; after a trailing
        // separator, from equals the size and the last field is empty.
        from = at + FieldSeparator.size();
    }
}

} // namespace wardkeep
