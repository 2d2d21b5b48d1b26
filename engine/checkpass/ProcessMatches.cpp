// What is asked of the pass's reading and comparing without running a pass:
// which processes each "Not Found" entry finds now (the processes whose end
// the exit watch waits for), and which an entry being typed would find (the
// process column's preview). Both read entries and compare exactly as the
// pass does.
#include "engine/CheckPass.h"

#include "engine/WatchEntry.h"
#include "engine/checkpass/EntryReading.h"
#include "engine/checkpass/ExactEntryNames.h"
#include "engine/checkpass/ListIndex.h"
#include "engine/checkpass/TextMatch.h"

#include <QHash>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace wardkeep {

using namespace checkpass;

namespace {

// Process rows grouped by a number (a name of the list's), made from the
// (number, row) pairs in row order by counting, with no list of its own per
// number.
class RowGroups
{
public:
    void make(size_t numbers, const std::vector<std::pair<qint32, int>>& pairs)
    {
        m_begin.assign(numbers + 1, 0);
        for (const auto& [number, row] : pairs)
            ++m_begin[size_t(number) + 1];
        for (size_t n = 0; n < numbers; ++n)
            m_begin[n + 1] += m_begin[n];
        m_rows.resize(pairs.size());
        std::vector<int> next(m_begin.begin(), m_begin.end() - 1);
        for (const auto& [number, row] : pairs)
            m_rows[size_t(next[size_t(number)]++)] = row;
        m_made = true;
    }
    bool made() const { return m_made; }
    QList<int> rows(qint32 number) const
    {
        if (number < 0 || size_t(number) + 1 >= m_begin.size())
            return {};
        return QList<int>(m_rows.begin() + m_begin[size_t(number)],
                          m_rows.begin() + m_begin[size_t(number) + 1]);
    }

private:
    std::vector<int> m_begin;
    std::vector<int> m_rows;
    bool m_made = false;
};

} // namespace

QList<EntryMatches> notFoundMatches(const QStringList& entries, const ProcessTable& processes, int mostRows)
{
    QList<EntryMatches> found;
    if (processes.names.isEmpty())
        return found;
    ListIndex& index = listIndexFor(entries);
    const qsizetype count = processes.names.size();
    // Each question is asked the other way round, as the pass asks it of a
    // long list: every process once, in what the list keeps of its names
    // (the table of Exact Match names, the automata of partial names and of
    // Command Line pieces), the rows grouped by the name they hold. Each is
    // made when the first entry of its mode asks.
    RowGroups exact;
    const auto exactRows = [&](const ReadEntry& read) {
        ExactEntryNames& names = index.exactEntryNames();
        if (!exact.made()) {
            std::vector<std::pair<qint32, int>> pairs;
            for (qsizetype row = 0; row < count; ++row) {
                if (const qint32 id = names.idOf(processes.names[row], index); id > 0)
                    pairs.emplace_back(id, int(row));
            }
            exact.make(size_t(names.names()), pairs);
        }
        return exact.rows(read.lookup);
    };
    // What each text holds is kept from the checks' own scans.
    const ProcessTable namesOnly{processes.names, {}, {}};
    RowGroups partial;
    RowGroups commandLine;
    const auto automatonRows = [&](const ReadEntry& read) -> std::optional<QList<int>> {
        const bool byName = read.mode == EntryMode::Contains;
        EntryAutomaton* automaton = byName ? index.partialNameAutomaton() : index.commandLineAutomaton();
        // An empty name is in no automaton: it occurs in every text that is
        // not empty, and the walk says so.
        if (!automaton || read.lookup == 0)
            return std::nullopt;
        RowGroups& groups = byName ? partial : commandLine;
        if (!groups.made()) {
            const ProcessTable& texts = byName ? namesOnly : processes;
            std::vector<std::pair<qint32, int>> pairs;
            pairs.reserve(size_t(count));
            for (qsizetype row = 0; row < count; ++row) {
                for (qint32 name : automaton->namesIn(texts, row))
                    pairs.emplace_back(name, int(row));
            }
            groups.make(automaton->names(), pairs);
        }
        return groups.rows(read.lookup);
    };
    // The walks, where a list's names are too many for an automaton.
    std::vector<QString> texts;
    const auto walk = [&](EntryMode mode, QStringView name) {
        QList<int> rows;
        if (mode == EntryMode::Contains) {
            for (qsizetype row = 0; row < count; ++row) {
                if (partHit(processes.names[row], name))
                    rows.append(int(row));
            }
            return rows;
        }
        if (texts.empty()) {
            texts.reserve(size_t(count));
            for (qsizetype row = 0; row < count; ++row)
                texts.push_back(commandLineText(processes, row));
        }
        for (size_t row = 0; row < texts.size(); ++row) {
            if (partHit(texts[row], name))
                rows.append(int(row));
        }
        return rows;
    };
    QString lowered;
    std::vector<bool> counted(size_t(count), false);
    int rowsFound = 0;
    for (qsizetype i = 0; i < entries.size() && rowsFound <= mostRows; ++i) {
        const ReadEntry& read = index.readEntry(i);
        if (read.kind != ReadEntry::Kind::Ready || read.wantFound)
            continue;
        EntryMatches matches;
        matches.entryIndex = int(i);
        if (read.mode == EntryMode::Exact) {
            matches.rows = exactRows(read);
        } else if (std::optional<QList<int>> rows = automatonRows(read)) {
            matches.rows = std::move(*rows);
        } else {
            matches.rows = walk(read.mode, index.nameOf(read, i, lowered));
        }
        if (matches.rows.isEmpty())
            continue;
        for (int row : std::as_const(matches.rows)) {
            if (!counted[size_t(row)]) {
                counted[size_t(row)] = true;
                ++rowsFound;
            }
        }
        found.append(std::move(matches));
    }
    return found;
}

QList<int> processesMatching(const QString& name, MatchMode mode, const ProcessTable& processes)
{
    // The entry the window would add, read as the pass reads it.
    return processesFoundBy(composeWatchEntry(name, Condition::Found, mode, QString()), processes);
}

QList<int> processesFoundBy(const QString& entry, const ProcessTable& processes)
{
    std::vector<QString> ownNames;
    const ReadEntry read = readEntry(entry, ownNames);
    QList<int> hits;
    if (read.kind != ReadEntry::Kind::Ready)
        return hits;
    QString lowered;
    const QStringView part = loweredName(entryName(read, entry, ownNames), lowered);
    for (qsizetype i = 0; i < processes.names.size(); ++i) {
        bool hit = false;
        switch (read.mode) {
        case EntryMode::Exact:
            hit = exactHit(processes.names[i], part);
            break;
        case EntryMode::Contains:
            hit = partHit(processes.names[i], part);
            break;
        case EntryMode::CommandLine:
            hit = partHit(commandLineText(processes, i), part);
            break;
        }
        if (hit)
            hits.append(int(i));
    }
    return hits;
}

} // namespace wardkeep
