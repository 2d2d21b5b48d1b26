#pragma once

#include <QString>
#include <QStringView>

namespace wardkeep {

// The one rule for text that comes from outside (a process's name or command
// line, a player's or a server's words, a value typed by hand) on its way into
// a window, a file or a mail: which characters may not go as they are.
//
// Every C0 control, DEL and every C1 control (NEL among them); the line and
// paragraph separators U+2028 and U+2029, which break a line as LF does in a
// label; the bidirectional embeddings, overrides and isolates U+202A-U+202E
// and U+2066-U+2069, which turn the text after them around and so make a line
// say what it does not hold (CVE-2021-42574); and U+FEFF, which shows nothing
// and which readers drop at the start of a value.
//
// Inline, with the common case first: it is asked of every character of every
// command line a snapshot shows.
inline bool isControlCharacter(char32_t c)
{
    if (c < 0x20)
        return true;
    if (c < 0x7f)
        return false;
    if (c <= 0x9f)
        return true;
    if (c < 0x2028)
        return false;
    return c <= 0x202e || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

// Of those, the ones that end a line: CR, LF and the Unicode line and
// paragraph separators.
inline bool isLineBreak(char32_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

// The ones shown as a blank where the others are marked: line breaks and tabs.
inline bool isLineBreakOrTab(char32_t c)
{
    return c == u'\t' || isLineBreak(c);
}

bool hasControlCharacter(QStringView text);

// How a control character is shown in the text made from it.
enum class ControlShown {
    // Line breaks and tabs as a blank, any other as U+FFFD, so it is seen:
    // a message, a history record.
    BlankForBreaks,
    // Every one as U+FFFD: a process name, where a blank would pass for part
    // of the name.
    Marked,
    // Every one as a blank, as ps shows a command line.
    Blank,
};

// The text with every control character replaced as shown says; one
// character for one, so positions stay. Text without any (nearly all) comes
// back shared, not copied.
QString withoutControlCharacters(const QString& text, ControlShown shown = ControlShown::BlankForBreaks);

// Text for one line of a label or a message: control characters replaced as
// BlankForBreaks shows them, blanks at either end dropped, and cut to at most
// maxLength characters, the last of them "…", when longer.
QString shownLine(const QString& text, qsizetype maxLength);

} // namespace wardkeep
