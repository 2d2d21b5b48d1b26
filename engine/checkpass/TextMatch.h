// The only comparisons the check pass makes between an entry's name and a
// process's text, shared with the preview of what a name being typed would
// find, and the text a Command Line entry looks at in one process.
#pragma once

#include "engine/ProcessSnapshot.h"

#include <QString>
#include <QStringView>

#include <cstring>
#include <vector>

namespace wardkeep::checkpass {

inline bool sameUnits(const QChar* a, const QChar* b, qsizetype count)
{
    // An empty QString may have no storage at all, and memcmp must not be
    // handed its null pointer even with nothing to compare.
    return count == 0 || std::memcmp(a, b, size_t(count) * sizeof(QChar)) == 0;
}

inline bool sameText(QStringView a, QStringView b)
{
    return a.size() == b.size() && sameUnits(a.data(), b.data(), a.size());
}

// Whether a text that is not empty occurs in a name. Names and entries are a
// dozen characters or so: looking for the first character and comparing the
// rest beats the set-up of a general substring search. Forced inline: the
// walks call it for every name, and the call would cost as much as the look.
[[gnu::always_inline]] inline bool occursIn(QStringView name, QStringView part)
{
    const qsizetype length = part.size();
    if (name.size() < length)
        return false;
    const QChar first = part[0];
    const QChar* rest = part.data() + 1;
    const QChar* const last = name.data() + (name.size() - length);
    for (const QChar* at = name.data(); at <= last; ++at) {
        if (*at == first && sameUnits(at + 1, rest, length - 1))
            return true;
    }
    return false;
}

[[gnu::always_inline]] inline bool exactHit(QStringView process, QStringView name)
{
    return sameText(process, name);
}

// An empty text occurs in every text that is not empty.
[[gnu::always_inline]] inline bool partHit(QStringView text, QStringView part)
{
    return !text.isEmpty() && (part.isEmpty() || occursIn(text, part));
}

// A Command Line entry's text in one process as a walk reads it: a command
// line in ASCII as read, its capitals matched as small letters, so that the
// usual line is not copied to be lowered at every check; one holding anything
// else lowered by Qt, as the pass lowers it; the name where no command line
// could be read.
struct FoldedText
{
    QStringView text;
    bool foldCase = false;
};

[[gnu::always_inline]] inline char16_t foldedAscii(char16_t u)
{
    return char16_t(u - u'A') < 26 ? char16_t(u + (u'a' - u'A')) : u;
}

// Whether a text that is not empty, in lower case, occurs in an ASCII text
// read with its capitals as small letters.
[[gnu::always_inline]] inline bool occursInFolded(QStringView text, QStringView part)
{
    const qsizetype length = part.size();
    if (text.size() < length)
        return false;
    const char16_t first = part[0].unicode();
    const QChar* const last = text.data() + (text.size() - length);
    for (const QChar* at = text.data(); at <= last; ++at) {
        if (foldedAscii(at->unicode()) != first)
            continue;
        qsizetype k = 1;
        while (k < length && foldedAscii(at[k].unicode()) == part[k].unicode())
            ++k;
        if (k == length)
            return true;
    }
    return false;
}

[[gnu::always_inline]] inline bool partHit(const FoldedText& text, QStringView part)
{
    if (!text.foldCase)
        return partHit(text.text, part);
    return !text.text.isEmpty() && (part.isEmpty() || occursInFolded(text.text, part));
}

inline qsizetype textSize(const QString& text)
{
    return text.size();
}

inline qsizetype textSize(const FoldedText& text)
{
    return text.text.size();
}

// Whether part occurs in one of texts, looked at in order up to the first
// that holds it. walked grows by each text's length and perText for every
// text looked at: the cost a walk is weighed by against a lookup.
template <typename Texts>
[[gnu::always_inline]] inline bool partInSomeText(const Texts& texts, QStringView part, qint64 perText,
                                                  qint64& walked)
{
    for (const auto& text : texts) {
        walked += textSize(text) + perText;
        if (partHit(text, part))
            return true;
    }
    return false;
}

// What a Command Line entry looks at in one process, in lower case: its
// command line, or its name where none could be read.
QString commandLineText(const ProcessTable& processes, qsizetype i);

// The same as a walk reads it; a line lowered is kept in lowered, whose
// strings must stay while the text is read.
FoldedText foldedCommandLineText(const ProcessTable& processes, qsizetype i, std::vector<QString>& lowered);

} // namespace wardkeep::checkpass
