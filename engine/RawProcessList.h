#pragma once

#include <QStringList>
#include <QtGlobal>

#include <cstddef>
#include <string>
#include <vector>

namespace wardkeep {

// The running processes as a source reads them, before any name becomes a
// QString. Making one string per process and then a lower-cased copy of it
// costs a tenth of the /proc scan itself; kept as bytes, the names can be
// lowered in place, sorted as bytes and turned into one string per
// distinct name.
class RawProcessList
{
public:
    struct Process
    {
        // Where its name lies in names().
        quint32 nameStart = 0;
        quint32 nameLength = 0;
        // The process ID; -1 when the source cannot tell it.
        qint64 pid = -1;
    };

    void clear();

    // Adds a process by its executable file name or a path to it, keeping
    // only what exeNameFromPath keeps: the part after the last "/" or "\",
    // ASCII letters lowered here and any other byte as read. False, and
    // nothing added, when that part is empty.
    bool append(const char* path, size_t length, qint64 pid);

    // With command lines: the one of the process appended last, as
    // ProcessRecord::commandLine has it.
    void appendCommandLine(QString commandLine) { m_commandLines.append(std::move(commandLine)); }

    const std::string& names() const { return m_names; }
    const std::vector<Process>& processes() const { return m_processes; }
    QStringList& commandLines() { return m_commandLines; }
    // A name with a byte outside ASCII is lowered only by QString::toLower
    // and does not sort as its bytes do.
    bool asciiOnly() const { return m_asciiOnly; }

private:
    std::string m_names;
    std::vector<Process> m_processes;
    QStringList m_commandLines;
    bool m_asciiOnly = true;
};

} // namespace wardkeep
