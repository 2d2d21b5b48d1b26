#include "ProcessNames.h"

#include "TextMatch.h"

namespace wardkeep::checkpass {

bool ProcessNames::hasName(QStringView name)
{
    if (m_exact.built)
        return m_names.contains(name);
    if (m_exact.due([&] { return ExactBuildPerName * m_processes.size(); })) {
        m_names.build(m_processes);
        m_exact.built = true;
        return m_names.contains(name);
    }
    qsizetype walked = 0;
    bool found = false;
    for (const QString& process : m_processes) {
        ++walked;
        if (exactHit(process, name)) {
            found = true;
            break;
        }
    }
    m_exact.spend(walked * ExactWalkPerName);
    return found;
}

bool ProcessNames::occursInSomeName(QStringView part)
{
    if (m_partial.built)
        return partInIndex(part);
    if (m_partial.due([&] {
            qint64 chars = 0;
            for (const QString& process : m_processes)
                chars += process.size();
            return IndexBuildPerChar * chars;
        })) {
        if (m_suffixes.build(m_processes)) {
            m_partial.built = true;
            return partInIndex(part);
        }
        // Names no index can hold are walked for the rest of the pass.
        m_partial.never();
    }
    qint64 walked = 0;
    bool found = false;
    for (const QString& process : m_processes) {
        walked += process.size() + PartialWalkPerName;
        if (partHit(process, part)) {
            found = true;
            break;
        }
    }
    m_partial.spend(walked);
    return found;
}

bool ProcessNames::partInIndex(QStringView part) const
{
    // An empty text occurs in every name that is not empty.
    if (part.isEmpty())
        return !m_suffixes.isEmpty();
    return m_suffixes.occursInSomeName(part);
}

} // namespace wardkeep::checkpass
