#include "base/TextCleaning.h"

#include <algorithm>

namespace wardkeep {

bool hasControlCharacter(QStringView text)
{
    // No control character is a surrogate, so code units will do.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return isControlCharacter(c.unicode()); });
}

QString withoutControlCharacters(const QString& text, ControlShown shown)
{
    if (!hasControlCharacter(text))
        return text;
    QString cleaned = text;
    for (QChar& c : cleaned) {
        const char16_t u = c.unicode();
        if (!isControlCharacter(u))
            continue;
        const bool blank =
            shown == ControlShown::Blank || (shown == ControlShown::BlankForBreaks && isLineBreakOrTab(u));
        c = blank ? QChar(u' ') : QChar(QChar::ReplacementCharacter);
    }
    return cleaned;
}

QString shownLine(const QString& text, qsizetype maxLength)
{
    QString line = withoutControlCharacters(text).trimmed();
    if (line.size() <= maxLength || maxLength < 1)
        return line;
    qsizetype keep = maxLength - 1;
    // Half of a surrogate pair shows as nothing at all.
    if (keep > 0 && line[keep - 1].isHighSurrogate())
        --keep;
    line.truncate(keep);
    return line + QChar(0x2026);
}

} // namespace wardkeep
