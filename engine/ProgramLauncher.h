#pragma once

#include <QString>

#include <optional>

namespace wardkeep {

// Starts programs named by watch entries. One implementation per system;
// tests may hand in their own.
class ProgramLauncher
{
public:
    virtual ~ProgramLauncher() = default;

    // Starts the command line (a program path with any arguments) as a new
    // process without waiting for it. Never goes through a shell. Returns the
    // system's reason when the program cannot be started ("No such file or
    // directory"), without the program's name: the caller words the message.
    // pid, when given, receives the started process's ID, or -1 where the
    // launcher cannot tell it.
    virtual std::optional<QString> start(const QString& commandLine, qint64* pid = nullptr) = 0;
};

ProgramLauncher& systemProgramLauncher();

} // namespace wardkeep
