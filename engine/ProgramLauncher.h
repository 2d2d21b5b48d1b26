#pragma once

#include "base/FileDescriptor.h"

#include <QString>

#include <optional>
#include <variant>

namespace wardkeep {

// Starts programs named by watch entries. One implementation per system;
// tests may hand in their own.
class ProgramLauncher
{
public:
    // The program just started: its process ID, and a pidfd of the caller's
    // own to watch it by (none where the system gives none).
    struct Started
    {
        qint64 pid = -1;
        FileDescriptor pidFd;
    };

    virtual ~ProgramLauncher() = default;

    // Starts the command line (a program path with any arguments) as a new
    // process without waiting for it. Never goes through a shell. Returns the
    // system's reason when the program cannot be started ("No such file or
    // directory"), without the program's name: the caller words the message.
    // pid, when given, receives the started process's ID, or -1 where the
    // launcher cannot tell it.
    virtual std::optional<QString> start(const QString& commandLine, qint64* pid = nullptr) = 0;

    // The same, also handing over a pidfd of the caller's own where the
    // launcher has one; one that cannot tell says pid -1.
    virtual std::variant<Started, QString> startProcess(const QString& commandLine)
    {
        qint64 pid = -1;
        if (std::optional<QString> reason = start(commandLine, &pid))
            return *reason;
        return Started{pid, FileDescriptor()};
    }
};

ProgramLauncher& systemProgramLauncher();

} // namespace wardkeep
