#include "engine/EntryMatchCount.h"

#include "engine/checkpass/EntryAutomaton.h"
#include "engine/checkpass/EntryReading.h"
#include "engine/checkpass/ListIndex.h"
#include "engine/checkpass/TextMatch.h"

#include <QHash>
#include <QStringView>

#include <optional>
#include <utility>

namespace wardkeep {

using namespace checkpass;

namespace {

// Names longer than this are walked for each partial entry rather than cut
// into every piece they hold: a name of n characters holds n(n+1)/2 pieces,
// and the long ones are few.
constexpr qsizetype LongestCutName = 40;

// How many processes hold each piece of a process name, so that a partial
// entry's count is one look-up however long the list.
class NamePieces
{
public:
    explicit NamePieces(const QStringList& names)
    {
        // The names are sorted: a name run by several processes comes as one
        // run of equal names.
        qint32 distinct = 0;
        for (qsizetype i = 0; i < names.size();) {
            qsizetype end = i + 1;
            while (end < names.size() && names[end] == names[i])
                ++end;
            const qint64 processes = end - i;
            const QStringView name = names[i];
            i = end;
            if (name.isEmpty())
                continue;
            m_notEmpty += processes;
            if (name.size() > LongestCutName) {
                m_long.emplace_back(name, processes);
                continue;
            }
            ++distinct;
            for (qsizetype from = 0; from < name.size(); ++from) {
                for (qsizetype length = 1; from + length <= name.size(); ++length) {
                    Cell& cell = m_pieces[name.sliced(from, length)];
                    // A piece that comes twice in one name is one process.
                    if (cell.lastName != distinct) {
                        cell.lastName = distinct;
                        cell.processes += processes;
                    }
                }
            }
        }
    }

    qint64 processesHolding(QStringView part) const
    {
        // An empty part occurs in every name that is not empty.
        if (part.isEmpty())
            return m_notEmpty;
        qint64 count = 0;
        if (part.size() <= LongestCutName) {
            if (const auto found = m_pieces.constFind(part); found != m_pieces.cend())
                count = found->processes;
        }
        for (const auto& [name, processes] : m_long) {
            if (partHit(name, part))
                count += processes;
        }
        return count;
    }

private:
    struct Cell
    {
        qint64 processes = 0;
        qint32 lastName = 0;
    };
    QHash<QStringView, Cell> m_pieces;
    std::vector<std::pair<QStringView, qint64>> m_long;
    qint64 m_notEmpty = 0;
};

} // namespace

struct EntryMatchCounter::Kept
{
    // The last list counted, as the pass reads it, with its automaton.
    ListIndex index;
    std::vector<qint64> counts;
};

EntryMatchCounter::EntryMatchCounter() : m_kept(std::make_unique<Kept>()) {}

EntryMatchCounter::~EntryMatchCounter() = default;

const std::vector<qint64>& EntryMatchCounter::count(const QStringList& entries, const ProcessTable& processes)
{
    ListIndex& index = m_kept->index;
    if (!index.holds(entries)) {
        index = ListIndex();
        index.entries = entries;
    }
    index.readAll();
    std::vector<qint64>& counts = m_kept->counts;
    counts.assign(size_t(entries.size()), Unread);

    const QStringList& names = processes.names;
    // Each way of matching is prepared when the first entry of its mode asks.
    std::optional<QHash<QStringView, qint64>> byName;
    std::optional<NamePieces> pieces;
    bool commandLinesCounted = false;
    EntryAutomaton* automaton = nullptr;
    std::vector<qint64> byCommandLineName;
    std::vector<QString> texts;
    qint64 notEmptyTexts = 0;
    QHash<QString, qint64> walked;
    const auto countCommandLines = [&] {
        commandLinesCounted = true;
        for (qsizetype row = 0; row < names.size(); ++row) {
            const bool hasLine =
                row < processes.commandLines.size() && !processes.commandLines[row].isEmpty();
            notEmptyTexts += hasLine || !names[row].isEmpty() ? 1 : 0;
        }
        automaton = index.commandLineAutomaton();
        if (automaton) {
            byCommandLineName.assign(automaton->names(), 0);
            for (qsizetype row = 0; row < names.size(); ++row) {
                for (const qint32 name : automaton->namesIn(processes, row))
                    ++byCommandLineName[size_t(name)];
            }
            return;
        }
        // Too many names for an automaton: each distinct one walks the lines.
        texts.reserve(size_t(names.size()));
        for (qsizetype row = 0; row < names.size(); ++row)
            texts.push_back(commandLineText(processes, row));
    };

    QString lowered;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ReadEntry& read = index.read[size_t(i)];
        if (read.kind != ReadEntry::Kind::Ready)
            continue;
        switch (read.mode) {
        case EntryMode::Exact: {
            if (!byName) {
                byName.emplace();
                byName->reserve(names.size());
                for (const QString& name : names)
                    ++(*byName)[QStringView(name)];
            }
            counts[size_t(i)] = byName->value(index.nameOf(read, i, lowered), 0);
            break;
        }
        case EntryMode::Contains:
            if (!pieces)
                pieces.emplace(names);
            counts[size_t(i)] = pieces->processesHolding(index.nameOf(read, i, lowered));
            break;
        case EntryMode::CommandLine: {
            if (!commandLinesCounted)
                countCommandLines();
            const QStringView name = index.nameOf(read, i, lowered);
            if (name.isEmpty()) {
                counts[size_t(i)] = notEmptyTexts;
            } else if (automaton) {
                counts[size_t(i)] = byCommandLineName[size_t(read.lookup)];
            } else {
                auto found = walked.find(name.toString());
                if (found == walked.end()) {
                    qint64 count = 0;
                    for (const QString& text : texts)
                        count += partHit(text, name) ? 1 : 0;
                    found = walked.insert(name.toString(), count);
                }
                counts[size_t(i)] = *found;
            }
            break;
        }
        }
    }
    return counts;
}

} // namespace wardkeep
