#pragma once

#include "engine/WatchEntry.h"
#include "engine/WatchList.h"
#include "engine/WatchListFile.h"

#include <QList>
#include <QString>

#include <optional>

namespace wardkeep {

// The watch list the user edits, kept in step with Data.txt, which a second
// copy of the program, the user's editor or a sync tool may change at any
// moment. Each add and remove is kept until it is written; a write first
// reads the file again, under the lock, and when it no longer holds what we
// last read or wrote, applies those changes to what it holds now, so nobody's
// change is lost. A file not read whole is never written, as at start-up.
class WatchListSync
{
public:
    // What a save or a look at the file brought: a failed write, a file that
    // may no longer be written (the message for the user, once), whether the
    // list shown must be shown again, and how many added entries found no
    // room in a list that filled up meanwhile.
    struct Outcome
    {
        std::optional<Failure> failure;
        std::optional<QString> problem;
        bool reloaded = false;
        int dropped = 0;
    };

    explicit WatchListSync(QString directory, WatchListWriter::Wait wait =
                                                  WatchListWriter::eventLoopWait(std::chrono::seconds(1)));

    // Data.txt read and put in order, ready for load(). It needs nothing of
    // a WatchListSync, so a start-up can have a long list read on another
    // core while it builds the window.
    struct Prepared
    {
        WatchListRead read;
        WatchList list;
    };
    static Prepared prepare(const QString& directory);

    // The start-up read; its problem, if any, also keeps the file from writes.
    WatchListLoad load();
    // The same with a read prepared for this list's folder.
    WatchListLoad load(Prepared prepared);

    const WatchList& list() const { return m_list; }
    // Why Data.txt must be left as it is, when it must.
    const std::optional<QString>& problem() const { return m_problem; }

    // The window's Add and Remove: the list changes at once (or the rule's
    // refusal comes back), and the change waits for save().
    ListEdit add(const QString& name, Condition condition, MatchMode mode, const QString& program);
    ListEdit remove(int selected);

    // Pauses, then writes every change not yet written, merged into the file
    // as it is now. A save overtaken during its pause leaves the work to the
    // newer one and returns an empty outcome.
    Outcome save();

    // Reads the file again when it is no longer the version we last read or
    // wrote, keeping the changes not yet written on top; nothing to do when
    // the file is ours. A file gone meanwhile keeps the list as it is: the
    // next save writes it back.
    Outcome follow();

    QString path() const { return m_writer.path(); }
    WatchListWriter& writer() { return m_writer; }

private:
    struct Change
    {
        bool insert;
        QString entry;
    };

    // Takes the changed file into the list, with the changes not yet written.
    Outcome reread(WatchListRead read);

    WatchList m_list;
    WatchListWriter m_writer;
    QList<Change> m_pending;
    // The version of Data.txt the list last matched; nothing for no file.
    std::optional<FileIdentity> m_identity;
    // Its entries, in file order: an edit that keeps size and time is told by them.
    QStringList m_lastEntries;
    std::optional<QString> m_problem;
};

} // namespace wardkeep
