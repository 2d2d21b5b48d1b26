#include "engine/RawProcessList.h"

#include "base/TextCleaning.h"

#include <cstring>

namespace wardkeep {

void RawProcessList::clear()
{
    m_names.clear();
    m_processes.clear();
    m_commandLineBytes.clear();
    m_asciiOnly = true;
    m_commandLinesAsciiOnly = true;
}

bool RawProcessList::append(const char* path, size_t length, qint64 pid)
{
    size_t start = length;
    while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\')
        --start;
    if (start == length)
        return false;
    const size_t at = m_names.size();
    m_names.append(path + start, length - start);
    for (size_t i = at; i < m_names.size(); ++i) {
        const auto c = static_cast<unsigned char>(m_names[i]);
        if (c >= 'A' && c <= 'Z')
            m_names[i] = char(c - 'A' + 'a');
        else if (c >= 0x80)
            m_asciiOnly = false;
    }
    m_processes.push_back({quint32(at), quint32(length - start), 0, 0, pid});
    return true;
}

namespace {

constexpr quint64 EveryByte(unsigned char byte)
{
    return quint64(byte) * 0x0101010101010101ull;
}

// Eight bytes at a time, as one number: a control character's byte gets its
// top bit set in the mask, every other byte none. Of the bytes below 0x80,
// these are the ones isControlCharacter names (below 0x20, and 0x7f); a byte
// of 0x80 or more is part of a character the decoded line is cleaned of.
quint64 controlBytes(quint64 bytes)
{
    const quint64 high = bytes & EveryByte(0x80);
    const quint64 low = bytes & EveryByte(0x7f);
    // Below 0x7f + 0x60 no byte carries into the next one.
    const quint64 printable = (low + EveryByte(0x60)) & EveryByte(0x80);
    const quint64 del = (low + EveryByte(0x01)) & EveryByte(0x80);
    return ((~printable | del) & ~high) & EveryByte(0x80);
}

} // namespace

size_t showableCommandLine(const char* arguments, size_t length, char* line, bool& outsideAscii)
{
    while (length > 0 && arguments[length - 1] == '\0')
        --length;
    // A command line is mostly printable ASCII with a NUL every few words;
    // byte by byte, this loop was the largest part of the walk's own work.
    quint64 seen = 0;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        quint64 bytes;
        std::memcpy(&bytes, arguments + i, 8);
        seen |= bytes;
        // Each marked byte: its top bit spread over the byte, then a blank.
        const quint64 marked = controlBytes(bytes);
        const quint64 mask = (marked >> 7) * 0xff;
        bytes = (bytes & ~mask) | (EveryByte(' ') & mask);
        std::memcpy(line + i, &bytes, 8);
    }
    for (; i < length; ++i) {
        const auto c = static_cast<unsigned char>(arguments[i]);
        seen |= c;
        line[i] = (c < 0x80 && isControlCharacter(c)) ? ' ' : char(c);
    }
    if ((seen & EveryByte(0x80)) != 0)
        outsideAscii = true;
    return length;
}

QString showableCommandLineText(const char* line, size_t length)
{
    return withoutControlCharacters(QString::fromLocal8Bit(line, qsizetype(length)), ControlShown::Blank);
}

void RawProcessList::appendCommandLine(const char* arguments, size_t length)
{
    const size_t at = m_commandLineBytes.size();
    m_commandLineBytes.resize(at + length);
    bool outsideAscii = false;
    length = showableCommandLine(arguments, length, m_commandLineBytes.data() + at, outsideAscii);
    m_commandLineBytes.resize(at + length);
    if (outsideAscii)
        m_commandLinesAsciiOnly = false;
    Process& process = m_processes.back();
    process.lineStart = quint32(at);
    process.lineLength = quint32(length);
}

QString RawProcessList::commandLine(const Process& process) const
{
    const char* line = m_commandLineBytes.data() + process.lineStart;
    // Latin-1 and UTF-8 read ASCII alike, and Latin-1 reads it faster.
    return m_commandLinesAsciiOnly ? QString::fromLatin1(line, qsizetype(process.lineLength))
                                   : showableCommandLineText(line, process.lineLength);
}

} // namespace wardkeep
