#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wardkeep {

// sentrel's own directory, where whx3 and ding.wav are found.
struct ProgramDirectory
{
    // Absolute; empty when it could not be told.
    QString path;
    // Why it could not be told, ready to be shown to the user.
    std::optional<QString> problem;
};

// Reads the link to the running program (by default /proc/self/exe) as bytes.
// A name that does not survive the trip through QString (not valid in the
// locale's encoding) gives no directory at all: a directory guessed from it
// would be the working directory or a stranger's, and a player found there
// must never be started.
ProgramDirectory resolveProgramDirectory(const QByteArray& exeLink = QByteArrayLiteral("/proc/self/exe"));

} // namespace wardkeep
