#include "engine/checkpass/TextMatch.h"

namespace wardkeep::checkpass {

QString commandLineText(const ProcessTable& processes, qsizetype i)
{
    if (i >= processes.commandLines.size() || processes.commandLines[i].isEmpty())
        return processes.names[i];
    const QString& line = processes.commandLines[i];
    // Most command lines are lower-case ASCII already; telling so is a loop
    // the compiler runs many characters at a time, where the full case
    // mapping looks every character up.
    char16_t upperOrWide = 0;
    for (QChar c : line) {
        const char16_t u = c.unicode();
        upperOrWide |= (u >= u'A' && u <= u'Z') || u >= 0x80 ? 1 : 0;
    }
    return upperOrWide ? line.toLower() : line;
}

FoldedText foldedCommandLineText(const ProcessTable& processes, qsizetype i, std::vector<QString>& lowered)
{
    if (i >= processes.commandLines.size() || processes.commandLines[i].isEmpty())
        return {processes.names[i], false};
    const QString& line = processes.commandLines[i];
    char16_t wide = 0;
    for (QChar c : line)
        wide |= c.unicode() >= 0x80 ? 1 : 0;
    if (!wide)
        return {line, true};
    // Moving the string as the list grows leaves its characters in place.
    lowered.push_back(line.toLower());
    return {lowered.back(), false};
}

} // namespace wardkeep::checkpass
