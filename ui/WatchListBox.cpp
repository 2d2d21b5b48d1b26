/*
 * Feeds a list view from a string list through a small read-only model. The caller passes the
 * whole list after each change, and the model swaps it in between Qt's begin and end
 * notifications, so the view can carry its current and selected rows along. A list that does not
 * fit the one-row change announced is taken as a full reset.
 */
#include "ui/WatchListBox.h"

#include <QAbstractListModel>
#include <QItemSelectionModel>

namespace wardkeep {

class WatchListBox::Entries : public QAbstractListModel
{
public:
    explicit Entries(QObject* parent) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // A valid parent is a row, and rows in a flat list have no children.
        return parent.isValid() ? 0 : int(m_entries.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_entries.size())
            return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return m_entries.at(index.row());
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    const QStringList& entries() const { return m_entries; }

    void reset(const QStringList& entries)
    {
        beginResetModel();
        m_entries = entries;
        endResetModel();
    }

    void inserted(int row, const QStringList& entries)
    {
        // Must run while the old list is still in place: Qt works out here which persistent
        // indexes move.
        beginInsertRows(QModelIndex(), row, row);
        m_entries = entries;
        endInsertRows();
    }

    void removed(int row, const QStringList& entries)
    {
        beginRemoveRows(QModelIndex(), row, row);
        m_entries = entries;
        endRemoveRows();
    }

private:
    QStringList m_entries;
};

WatchListBox::WatchListBox(QWidget* parent) : QListView(parent), m_entries(new Entries(this))
{
    setModel(m_entries);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One line of text per row: measuring thousands of alike rows one by one
    // would only slow the window's first showing.
    setUniformItemSizes(true);
}

void WatchListBox::setEntries(const QStringList& entries)
{
    m_entries->reset(entries);
}

void WatchListBox::entryInserted(int row, const QStringList& entries)
{
    // The list already holds the new entry: appending to 3 entries gives row 3 and size 4.
    // Otherwise the reset keeps the row count right but drops the selection.
    if (row >= 0 && row < entries.size() && entries.size() == m_entries->entries().size() + 1)
        m_entries->inserted(row, entries);
    else
        m_entries->reset(entries);
}

void WatchListBox::entryRemoved(int row, const QStringList& entries)
{
    // Here row may equal the new size: removing row 4 of 5 leaves 4 entries.
    if (row >= 0 && row <= entries.size() && entries.size() + 1 == m_entries->entries().size())
        m_entries->removed(row, entries);
    else
        m_entries->reset(entries);
}

int WatchListBox::count() const
{
    return int(m_entries->entries().size());
}

QString WatchListBox::text(int row) const
{
    return row >= 0 && row < count() ? m_entries->entries().at(row) : QString();
}

int WatchListBox::currentRow() const
{
    return currentIndex().row();
}

void WatchListBox::setCurrentRow(int row)
{
    // A row outside the list gives an invalid index, which leaves no row current.
    setCurrentIndex(m_entries->index(row));
}

int WatchListBox::selectedRow() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

} // namespace wardkeep
