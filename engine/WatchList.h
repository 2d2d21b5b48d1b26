#pragma once

#include "engine/WatchEntry.h"

#include <QCollator>
#include <QString>
#include <QStringList>

#include <optional>

namespace wardkeep {

// The user's watch entries, always in ascending, case-insensitive order of the
// user's locale. That order is the order the check pass evaluates them in, so
// the entry that sorts first wins when several conditions hold at once.
class WatchList
{
public:
    // The window addresses entries with a 16-bit index and its writer walks
    // one past the last entry, so the list stops one short of 32767.
    static constexpr int MaxEntries = 32766;

    WatchList();

    int count() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QStringList& entries() const { return m_entries; }

    // The entry at index; an empty text at index == count() (and beyond), which
    // the writer and the check pass rely on when they walk one past the end.
    QString at(int index) const;

    // Inserts at the entry's sorted place, after any entry equal to it but for
    // case, and returns the index it landed at. The caller keeps count() below
    // MaxEntries.
    int insert(const QString& entry);
    void removeAt(int index);

    // Replaces the whole list, sorted as if each entry had been inserted in turn.
    void assign(const QStringList& entries);

private:
    int compare(const QString& a, const QString& b) const;

    QCollator m_collator;
    QStringList m_entries;
};

// Why an add or remove was refused, for the window to show; nothing changed then.
struct ListEdit
{
    std::optional<QString> refusal;
    int index = -1;
};

inline constexpr char BlankNameMessage[] = "Could you please enter  a process name and try again";
inline constexpr char NoSelectionMessage[] =
    "Please select the item you would like to remove and click the remove process button again";
QString listFullMessage();
// Why a name or program with a line break is refused; field is what the user
// calls the box, e.g. "process name".
QString lineBreakMessage(const QString& field);
// Why a name or program that would shift the entry's fields is refused.
QString separatorMessage(const QString& field);

// Why the name and program typed so far cannot make an entry that reads back
// as typed, or nothing when they can. Each entry is one line of Data.txt, so a
// line break would add entries nobody typed; and the fields are told apart by
// " - ", so a name or program holding it (a picked command line such as
// "python3 tool.py - --port 8080" often does) would read back with its
// condition, match type or program shifted: a "Not Found" entry read as
// "Found" never alerts. A blank name is not judged here.
struct EntryTextProblem
{
    // For a message box.
    QString message;
    // The same, in a few words, for the preview above the process column.
    QString brief;
};
std::optional<EntryTextProblem> entryTextProblem(const QString& name, const QString& program);

// The "Add Process" rule: a name that is blank (spaces only) is refused, and so
// is an entry beyond MaxEntries, and a name or program entryTextProblem finds
// fault with.
ListEdit addWatchEntry(WatchList& list, const QString& name, Condition condition, MatchMode mode,
                       const QString& program);

// The "Remove Process" rule: selected is the selected index, or -1 for none.
ListEdit removeWatchEntry(WatchList& list, int selected);

} // namespace wardkeep
