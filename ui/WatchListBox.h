#pragma once

#include <QListView>
#include <QString>
#include <QStringList>

namespace wardkeep {

// The watch list as the window shows it: a row for each entry of the list,
// read from the list itself. A list box of items keeps an object, its private
// part and a copy of the text's handle for every row, about 170 bytes a row
// and 5 MiB for a full list; a row here is nothing but its place in the list.
// The entries are shared with the list the window keeps, not copied: the
// window hands over the list as it is after each change.
class WatchListBox : public QListView
{
public:
    explicit WatchListBox(QWidget* parent);

    // The entries shown, in their order, afresh; nothing stays selected.
    void setEntries(const QStringList& entries);
    // The entries after one was inserted at row or removed from it: the rows
    // after it move, and the current and selected rows go with their entries.
    void entryInserted(int row, const QStringList& entries);
    void entryRemoved(int row, const QStringList& entries);

    int count() const;
    // The entry at row; an empty text beyond the last.
    QString text(int row) const;
    // Current and selected, as a click makes it; -1 for none.
    int currentRow() const;
    void setCurrentRow(int row);
    // The selected row, or -1 when none is selected.
    int selectedRow() const;

private:
    class Entries;
    Entries* m_entries;
};

} // namespace wardkeep
