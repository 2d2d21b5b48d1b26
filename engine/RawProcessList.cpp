#include "RawProcessList.h"

namespace wardkeep {

void RawProcessList::clear()
{
    m_names.clear();
    m_processes.clear();
    m_commandLines.clear();
    m_asciiOnly = true;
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
    m_processes.push_back({quint32(at), quint32(length - start), pid});
    return true;
}

} // namespace wardkeep
