// What is asked of the pass's reading and comparing without running a pass:
// which processes each "Not Found" entry finds now (the processes whose end
// the exit watch waits for), and which an entry being typed would find (the
// process column's preview). Both read entries and compare exactly as the
// pass does.
#include "engine/CheckPass.h"

#include "engine/WatchEntry.h"
#include "engine/checkpass/EntryReading.h"
#include "engine/checkpass/ListIndex.h"
#include "engine/checkpass/TextMatch.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace wardkeep {

using namespace checkpass;

QList<EntryMatches> notFoundMatches(const QStringList& entries, const ProcessTable& processes)
{
    QList<EntryMatches> found;
    if (processes.names.isEmpty())
        return found;
    ListIndex& index = listIndexFor(entries);
    // The rows of each distinct name, made once the first entry asks by name:
    // a desktop's two thousand processes run a few hundred programs.
    QHash<QStringView, QList<int>> rowsByName;
    const auto byName = [&]() -> const QHash<QStringView, QList<int>>& {
        if (rowsByName.isEmpty()) {
            rowsByName.reserve(processes.names.size());
            for (qsizetype i = 0; i < processes.names.size(); ++i)
                rowsByName[QStringView(processes.names[i])].append(int(i));
        }
        return rowsByName;
    };
    std::vector<QString> texts;
    QString lowered;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ReadEntry& read = index.readEntry(i);
        if (read.kind != ReadEntry::Kind::Ready || read.wantFound)
            continue;
        const QStringView name = index.nameOf(read, i, lowered);
        EntryMatches matches;
        matches.entryIndex = int(i);
        switch (read.mode) {
        case EntryMode::Exact:
            matches.rows = byName().value(name);
            break;
        case EntryMode::Contains:
            for (auto it = byName().cbegin(); it != byName().cend(); ++it) {
                if (partHit(it.key(), name))
                    matches.rows += it.value();
            }
            std::sort(matches.rows.begin(), matches.rows.end());
            break;
        case EntryMode::CommandLine:
            if (texts.empty()) {
                texts.reserve(size_t(processes.names.size()));
                for (qsizetype row = 0; row < processes.names.size(); ++row)
                    texts.push_back(commandLineText(processes, row));
            }
            for (size_t row = 0; row < texts.size(); ++row) {
                if (partHit(texts[row], name))
                    matches.rows.append(int(row));
            }
            break;
        }
        if (!matches.rows.isEmpty())
            found.append(std::move(matches));
    }
    return found;
}

QList<int> processesMatching(const QString& name, MatchMode mode, const ProcessTable& processes)
{
    // The entry the window would add, read as the pass reads it.
    const QString entry = composeWatchEntry(name, Condition::Found, mode, QString());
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
