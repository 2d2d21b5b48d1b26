#pragma once

#include <QStringList>

namespace wardkeep {

// Where the running processes come from. Each operating system has one
// implementation in a file of its own; tests may hand in their own.
class ProcessSource
{
public:
    virtual ~ProcessSource() = default;

    // Fills names with the executable file name, or a path to it, of every
    // running process that can be read, one per process, in any order.
    // Returns false only when no snapshot could be taken at all.
    virtual bool snapshot(QStringList& names) = 0;
};

// The implementation for the system this program was built for.
ProcessSource& systemProcessSource();

} // namespace wardkeep
