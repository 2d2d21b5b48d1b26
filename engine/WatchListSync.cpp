#include "engine/WatchListSync.h"

namespace wardkeep {

WatchListSync::WatchListSync(QString directory, WatchListWriter::Wait wait)
    : m_writer(std::move(directory), std::move(wait))
{
}

WatchListSync::Prepared WatchListSync::prepare(const QString& directory)
{
    Prepared prepared{readWatchListFile(directory), WatchList()};
    prepared.list.assign(prepared.read.load.entries);
    return prepared;
}

WatchListLoad WatchListSync::load()
{
    return load(prepare(m_writer.directory()));
}

WatchListLoad WatchListSync::load(Prepared prepared)
{
    m_list = std::move(prepared.list);
    m_pending.clear();
    m_identity = prepared.read.identity;
    m_lastEntries = prepared.read.load.entries;
    m_problem = prepared.read.load.problem;
    return std::move(prepared.read.load);
}

ListEdit WatchListSync::add(const QString& name, Condition condition, MatchMode mode, const QString& program)
{
    const ListEdit edit = addWatchEntry(m_list, name, condition, mode, program);
    if (!edit.refusal)
        m_pending.append({true, m_list.at(edit.index)});
    return edit;
}

ListEdit WatchListSync::remove(int selected)
{
    const QString entry = m_list.at(selected);
    const ListEdit edit = removeWatchEntry(m_list, selected);
    if (!edit.refusal)
        m_pending.append({false, entry});
    return edit;
}

WatchListSync::Outcome WatchListSync::save()
{
    if (m_problem || !m_writer.pause())
        return {};
    // A look at the file during the pause may have found it unreadable.
    if (m_problem)
        return {};
    auto locked = m_writer.lock();
    if (Failure* failure = std::get_if<Failure>(&locked)) {
        Outcome outcome;
        outcome.failure = std::move(*failure);
        return outcome;
    }

    // Read again under the lock, whatever the file's size and time say: an
    // edit in place within one clock tick, or with its time put back, keeps
    // both, and only its content tells.
    Outcome outcome;
    WatchListRead now = readWatchListFile(m_writer.directory());
    if (now.identity &&
        (now.load.problem || now.identity != m_identity || now.load.entries != m_lastEntries)) {
        outcome = reread(std::move(now));
        if (outcome.problem)
            return outcome;
    }
    const QByteArray bytes = watchListFileBytes(m_list.entries());
    auto replaced = m_writer.replace(bytes);
    if (Failure* failure = std::get_if<Failure>(&replaced)) {
        // The changes stay to be written: the next save tries them again, on
        // the file as it will be then.
        outcome.failure = std::move(*failure);
        return outcome;
    }
    m_identity = std::get<FileIdentity>(replaced);
    // As it reads back: the first entry's leading blanks are not written.
    m_lastEntries = parseWatchListBytes(bytes);
    m_pending.clear();
    return outcome;
}

WatchListSync::Outcome WatchListSync::follow()
{
    if (m_problem)
        return {};
    const std::optional<FileIdentity> now = fileIdentity(m_writer.path());
    if (!now) {
        // Deleted, by the user or a tool: a list that vanishes while it is
        // shown is more likely an accident than a wish to empty it. The list
        // shown stays, and the next change writes it whole.
        m_identity.reset();
        return {};
    }
    if (now == m_identity)
        return {};
    return reread(readWatchListFile(m_writer.directory()));
}

WatchListSync::Outcome WatchListSync::reread(WatchListRead read)
{
    if (!read.identity) {
        // Gone between the look and the read: as for a deleted file.
        m_identity.reset();
        return {};
    }
    if (read.load.problem) {
        // As at start-up, the file is left as it is from now on; but the list
        // the user relies on goes on being watched, with the changes made
        // here, rather than what could be read of the file (nothing, for a
        // FIFO or a file we may not open).
        m_problem = read.problemWhenChanged ? read.problemWhenChanged : read.load.problem;
        return {std::nullopt, m_problem, false, 0};
    }
    Outcome outcome;
    outcome.reloaded = true;
    WatchList fresh;
    fresh.assign(read.load.entries);
    QList<Change> kept;
    for (const Change& change : std::as_const(m_pending)) {
        if (change.insert) {
            // No room left: said once, and not tried again.
            if (fresh.count() >= WatchList::MaxEntries) {
                ++outcome.dropped;
                continue;
            }
            fresh.insert(change.entry);
        } else {
            // Someone else may have removed it already: nothing left to do then.
            const qsizetype index = fresh.entries().indexOf(change.entry);
            if (index >= 0)
                fresh.removeAt(int(index));
        }
        kept.append(change);
    }
    m_pending = std::move(kept);
    m_list = std::move(fresh);
    m_identity = read.identity;
    m_lastEntries = std::move(read.load.entries);
    return outcome;
}

} // namespace wardkeep
