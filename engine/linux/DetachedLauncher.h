#pragma once

#include "engine/ProgramLauncher.h"

namespace wardkeep {

// Splits the command line the way a shell would quote it, but runs the
// program directly: what an entry says can start one program, nothing more.
// The program runs in a session of its own, apart from our terminal, and is
// reaped when it ends, whether or not anyone watches it.
class DetachedLauncher : public ProgramLauncher
{
public:
    std::optional<QString> start(const QString& commandLine, qint64* pid = nullptr) override;
    std::variant<Started, QString> startProcess(const QString& commandLine) override;
};

} // namespace wardkeep
