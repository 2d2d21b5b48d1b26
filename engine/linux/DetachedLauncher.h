#pragma once

#include "engine/ProgramLauncher.h"

namespace wardkeep {

// Splits the command line the way a shell would quote it, but runs the
// program directly: what an entry says can start one program, nothing more.
class DetachedLauncher : public ProgramLauncher
{
public:
    std::optional<QString> start(const QString& commandLine, qint64* pid = nullptr) override;
};

} // namespace wardkeep
