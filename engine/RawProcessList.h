#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <string>
#include <vector>

namespace wardkeep {

// A command line as /proc gives it, NUL-separated arguments, made the line
// a list box may show: trailing NULs dropped (a program that rewrites its
// own command line may leave a tail of them), and every control character,
// the separating NULs and any line break included, made a blank, as ps
// shows them as one mark. Writes to line, which has room for length bytes
// and may be arguments itself; returns the line's length, and sets
// outsideAscii when a byte is.
size_t showableCommandLine(const char* arguments, size_t length, char* line, bool& outsideAscii);

// Such a line that is not all ASCII, made a string: decoded, and the control
// characters a byte cannot tell (C1 controls, the line separator, a
// bidirectional override, ...) made blanks as well.
QString showableCommandLineText(const char* line, size_t length);

// The running processes as a source reads them, before any name becomes a
// QString. Making one string per process and then a lower-cased copy of it
// costs a tenth of the /proc scan itself; kept as bytes, the names can be
// lowered in place, sorted as bytes and turned into one string per
// distinct name. Command lines stay bytes too, all in one buffer: they sort
// as bytes, and each becomes a string only once its place is known, in a
// single tight pass rather than one allocation amid every process's reads.
class RawProcessList
{
public:
    struct Process
    {
        // Where its name lies in names().
        quint32 nameStart = 0;
        quint32 nameLength = 0;
        // Where its command line lies in commandLineBytes(), when read.
        quint32 lineStart = 0;
        quint32 lineLength = 0;
        // The process ID; -1 when the source cannot tell it.
        qint64 pid = -1;
    };

    // Empties the list, keeping the memory it holds for the next one.
    void clear();
    size_t capacityBytes() const
    {
        return m_names.capacity() + m_processes.capacity() * sizeof(Process) + m_commandLineBytes.capacity();
    }

    // Adds a process by its executable file name or a path to it, keeping
    // only what exeNameFromPath keeps: the part after the last "/" or "\",
    // ASCII letters lowered here and any other byte as read. False, and
    // nothing added, when that part is empty.
    bool append(const char* path, size_t length, qint64 pid);

    // With command lines: the one of the process appended last, as read,
    // kept as showableCommandLine makes it.
    void appendCommandLine(const char* arguments, size_t length);

    const std::string& names() const { return m_names; }
    const std::vector<Process>& processes() const { return m_processes; }
    const std::string& commandLineBytes() const { return m_commandLineBytes; }
    // A process's command line as ProcessRecord::commandLine has it.
    QString commandLine(const Process& process) const;
    // A name with a byte outside ASCII is lowered only by QString::toLower
    // and does not sort as its bytes do.
    bool asciiOnly() const { return m_asciiOnly; }
    // Likewise a command line: outside ASCII, byte order and the strings'
    // code-unit order may part.
    bool commandLinesAsciiOnly() const { return m_commandLinesAsciiOnly; }

private:
    std::string m_names;
    std::vector<Process> m_processes;
    std::string m_commandLineBytes;
    bool m_asciiOnly = true;
    bool m_commandLinesAsciiOnly = true;
};

} // namespace wardkeep
