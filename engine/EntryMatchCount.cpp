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
// entry's count is one look-up however long the list. Cutting every name into
// its pieces costs milliseconds for a busy machine's thousands of processes,
// and most of them outlive many checks: only the names whose number of
// processes changed since the last snapshot are cut again.
class NamePieces
{
public:
    // The names of a snapshot, sorted.
    void update(const QStringList& names)
    {
        QHash<QString, qint64> now;
        now.reserve(names.size());
        for (const QString& name : names)
            ++now[name];
        qsizetype unused = 0;
        for (auto known = m_names.begin(); known != m_names.end(); ++known) {
            const qint64 processes = now.value(known.key(), 0);
            if (processes != known.value()) {
                change(known.key(), processes - known.value());
                known.value() = processes;
            }
            unused += processes == 0 ? 1 : 0;
        }
        for (auto name = now.cbegin(); name != now.cend(); ++name) {
            if (m_names.contains(name.key()))
                continue;
            const auto kept = m_names.insert(name.key(), name.value());
            change(kept.key(), name.value());
        }
        // The pieces point into the names: a name is kept while it has none,
        // until the names no process has outnumber the rest.
        if (unused > 1024 && unused > m_names.size() / 2) {
            m_names.clear();
            m_pieces.clear();
            m_long.clear();
            m_notEmpty = 0;
            update(names);
        }
    }

    qint64 processesHolding(QStringView part) const
    {
        // An empty part occurs in every name that is not empty.
        if (part.isEmpty())
            return m_notEmpty;
        qint64 count = 0;
        if (part.size() <= LongestCutName)
            count = m_pieces.value(part).processes;
        for (auto name = m_long.cbegin(); name != m_long.cend(); ++name) {
            if (name.value() > 0 && partHit(name.key(), part))
                count += name.value();
        }
        return count;
    }

private:
    // A name kept in m_names gained (or lost) processes.
    void change(const QString& name, qint64 processes)
    {
        if (name.isEmpty())
            return;
        m_notEmpty += processes;
        if (name.size() > LongestCutName) {
            m_long[name] += processes;
            return;
        }
        ++m_cutting;
        for (qsizetype from = 0; from < name.size(); ++from) {
            for (qsizetype length = 1; from + length <= name.size(); ++length) {
                Piece& piece = m_pieces[QStringView(name).sliced(from, length)];
                // A piece that comes twice in one name is one process.
                if (piece.lastCut != m_cutting) {
                    piece.lastCut = m_cutting;
                    piece.processes += processes;
                }
            }
        }
    }

    // Each name seen, with the processes it has now.
    QHash<QString, qint64> m_names;
    struct Piece
    {
        qint64 processes = 0;
        // The name last cut that holds it.
        quint64 lastCut = 0;
    };
    QHash<QStringView, Piece> m_pieces;
    QHash<QString, qint64> m_long;
    qint64 m_notEmpty = 0;
    quint64 m_cutting = 0;
};

} // namespace

struct EntryMatchCounter::Kept
{
    // The last list counted, as the pass reads it, with its automaton.
    ListIndex index;
    // The last snapshot's texts: most processes outlive many checks, and a
    // snapshot whose names are the last one's needs its pieces cut no more.
    QStringList names;
    QStringList commandLines;
    std::optional<QHash<QStringView, qint64>> byName;
    NamePieces pieces;
    bool piecesCut = false;
    std::vector<qint64> counts;
    bool counted = false;
};

EntryMatchCounter::EntryMatchCounter() : m_kept(std::make_unique<Kept>()) {}

EntryMatchCounter::~EntryMatchCounter() = default;

const std::vector<qint64>& EntryMatchCounter::count(const QStringList& entries, const ProcessTable& processes)
{
    Kept& kept = *m_kept;
    ListIndex& index = kept.index;
    const bool sameList = index.holds(entries);
    const bool sameNames = kept.names == processes.names;
    const bool sameLines = kept.commandLines == processes.commandLines;
    if (kept.counted && sameList && sameNames && sameLines)
        return kept.counts;
    kept.counted = false;
    if (!sameList) {
        index = ListIndex();
        index.entries = entries;
    }
    if (!sameNames) {
        kept.byName.reset();
        kept.piecesCut = false;
        kept.names = processes.names;
    }
    kept.commandLines = processes.commandLines;
    index.readAll();
    std::vector<qint64>& counts = kept.counts;
    counts.assign(size_t(entries.size()), Unread);

    // The pieces point into the names kept.
    const QStringList& names = kept.names;
    // Each way of matching is prepared when the first entry of its mode asks.
    std::optional<QHash<QStringView, qint64>>& byName = kept.byName;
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
            if (!kept.piecesCut) {
                kept.pieces.update(names);
                kept.piecesCut = true;
            }
            counts[size_t(i)] = kept.pieces.processesHolding(index.nameOf(read, i, lowered));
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
    kept.counted = true;
    return counts;
}

} // namespace wardkeep
