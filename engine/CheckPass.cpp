#include "CheckPass.h"

#include "ProcessSnapshot.h"
#include "WatchEntry.h"

#include <QHash>

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace wardkeep {

namespace {

struct ViewHash
{
    size_t operator()(QStringView view) const noexcept { return qHash(view); }
};

// Answers "does some process have exactly this name" and "does this text occur
// in some process name" without walking every process for every entry: each
// distinct name is indexed once, exact names in a hash set and partial ones
// through the sorted suffixes of all names, where a text occurs in a name
// exactly when some suffix starts with it.
class ProcessIndex
{
public:
    explicit ProcessIndex(const QStringList& processes) : m_processes(processes) {}

    bool isEmpty() const { return m_processes.isEmpty(); }

    bool hasName(QStringView name)
    {
        buildNames();
        return m_names.contains(name);
    }

    bool occursInSomeName(QStringView part)
    {
        buildSuffixes();
        // An empty text occurs in every name that is not empty.
        if (part.isEmpty())
            return !m_suffixes.empty();
        const auto at = std::lower_bound(m_suffixes.cbegin(), m_suffixes.cend(), part,
                                         [](QStringView a, QStringView b) { return a.compare(b) < 0; });
        return at != m_suffixes.cend() && at->startsWith(part);
    }

private:
    void buildNames()
    {
        if (m_namesBuilt)
            return;
        m_namesBuilt = true;
        m_names.reserve(size_t(m_processes.size()));
        for (const QString& name : m_processes)
            m_names.insert(QStringView(name));
    }

    void buildSuffixes()
    {
        if (m_suffixesBuilt)
            return;
        m_suffixesBuilt = true;
        buildNames();
        for (QStringView name : m_names) {
            for (qsizetype i = 0; i < name.size(); ++i)
                m_suffixes.push_back(name.sliced(i));
        }
        std::sort(m_suffixes.begin(), m_suffixes.end(),
                  [](QStringView a, QStringView b) { return a.compare(b) < 0; });
    }

    const QStringList& m_processes;
    bool m_namesBuilt = false;
    bool m_suffixesBuilt = false;
    std::unordered_set<QStringView, ViewHash> m_names;
    std::vector<QStringView> m_suffixes;
};

QString missingField(const QString& entry, const char* field)
{
    return QStringLiteral("Subscript out of range: the watch entry \"%1\" has no %2")
        .arg(entry, QLatin1String(field));
}

} // namespace

CheckOutcome evaluateWatchList(const QStringList& entries, const QStringList& processList)
{
    ProcessIndex processes(processList);
    CheckOutcome outcome;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString lowered = entries[i].toLower();
        if (lowered.isEmpty())
            continue;
        const QList<QStringView> fields = splitEntryFields(lowered);
        const auto stop = [&] {
            outcome.currentEntry = lowered;
            outcome.entryIndex = int(i);
            return outcome;
        };
        if (fields.size() < 2) {
            outcome.failure = missingField(lowered, "condition");
            return stop();
        }
        const QStringView condition = trimSpaces(fields[1]);
        const bool wantFound = condition == u"found";
        if (!wantFound && condition != u"not found")
            continue;

        bool running = false;
        if (!processes.isEmpty()) {
            if (fields.size() < 3) {
                outcome.failure = missingField(lowered, "match mode");
                return stop();
            }
            const QStringView name = fields[0];
            running = trimSpaces(fields[2]) == u"exact match" ? processes.hasName(name)
                                                              : processes.occursInSomeName(name);
        }
        if (running != wantFound)
            continue;

        outcome.alertRaised = true;
        if (!wantFound && fields.size() == 4) {
            // The program keeps its letter case: paths here are case-sensitive.
            // Lower-casing never makes or breaks a " - ", so the fourth field of
            // the stored text is the same field.
            outcome.program = splitEntryFields(entries[i]).at(3).toString();
        }
        return stop();
    }
    return outcome;
}

CheckOutcome checkRun(const QStringList& entries, ProcessSource& source, ProgramLauncher& launcher,
                      QStringList& processList)
{
    if (!enumerateProcesses(source, processList)) {
        CheckOutcome outcome;
        outcome.snapshotTaken = false;
        return outcome;
    }
    CheckOutcome outcome = evaluateWatchList(entries, processList);
    if (outcome.program) {
        if (auto failure = launcher.start(*outcome.program)) {
            outcome.alertRaised = false;
            outcome.failure = std::move(failure);
        }
    }
    return outcome;
}

} // namespace wardkeep
