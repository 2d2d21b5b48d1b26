// The only comparisons the check pass makes between an entry's name and a
// process's text, shared with the preview of what a name being typed would
// find, and the text a Command Line entry looks at in one process.
#pragma once

#include "engine/ProcessSnapshot.h"

#include <QString>
#include <QStringView>

#include <cstring>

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

// Whether part occurs in one of texts, looked at in order up to the first
// that holds it. walked grows by each text's length and perText for every
// text looked at: the cost a walk is weighed by against a lookup.
template <typename Texts>
[[gnu::always_inline]] inline bool partInSomeText(const Texts& texts, QStringView part, qint64 perText,
                                                  qint64& walked)
{
    for (const QString& text : texts) {
        walked += text.size() + perText;
        if (partHit(text, part))
            return true;
    }
    return false;
}

// What a Command Line entry looks at in one process, in lower case: its
// command line, or its name where none could be read.
QString commandLineText(const ProcessTable& processes, qsizetype i);

} // namespace wardkeep::checkpass
