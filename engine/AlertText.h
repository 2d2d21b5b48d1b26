#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace wardkeep {

// What became of the program of the entry that raised an alert.
struct ProgramStart
{
    // The command line exactly as the entry stores it.
    QString commandLine;
    // The system's reason when it could not be started; nothing when it was.
    std::optional<QString> failure;
    // When it was started, or tried.
    QDateTime at;
    // Why it was not started at all this time, in the words of the line that
    // tells it; nothing when it was started or tried.
    std::optional<QString> heldBack = std::nullopt;
};

// The alert's text. Its first line reads as it always has: the entry's name,
// " was ", its condition, " at ", and the date and time, the fields taken from
// the lower-cased entry untrimmed. A second line follows when the entry has a
// program: "Started PROGRAM at DATE", "PROGRAM could not be started: REASON",
// or why it was held back.
// Nothing when the entry has no condition to tell.
std::optional<QString> alertText(const QString& entry, const QDateTime& when,
                                 const std::optional<ProgramStart>& program = std::nullopt);

// The all-clear for the entry that raised an alert: "NAME is running again at
// DATE" for a "not found" entry, "NAME is no longer running at DATE" for a
// "found" one. Nothing for an entry whose condition is neither.
std::optional<QString> allClearText(const QString& entry, const QDateTime& when);

} // namespace wardkeep
