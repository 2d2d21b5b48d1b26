#include "ui/HistoryWindow.h"

#include "desktop/HistoryLog.h"

#include <QListView>
#include <QPersistentModelIndex>
#include <QVBoxLayout>

namespace wardkeep {

HistoryWindow::HistoryWindow(const HistoryLog& history, QWidget* parent)
    : QDialog(parent), m_history(history), m_pages(new HistoryPages(this)), m_list(new QListView(this))
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("History"));
    m_list->setObjectName(QStringLiteral("HistoryList"));
    // A mail server's reply or a command line runs long: the list scrolls
    // sideways rather than cut the end of a record off.
    m_list->setTextElideMode(Qt::ElideNone);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // One line each: the view need not measure a million of them.
    m_list->setUniformItemSizes(true);
    m_list->setModel(m_pages);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    resize(640, 360);
    connect(&history, &HistoryLog::recorded, this, [this] {
        if (isVisible())
            takeNewer();
    });
}

void HistoryWindow::showEvent(QShowEvent* event)
{
    reload();
    QDialog::showEvent(event);
}

void HistoryWindow::reload()
{
    m_pages->reload(m_history.filePath());
}

void HistoryWindow::takeNewer()
{
    // A user reading older records keeps them in view; one at the top sees
    // the new ones come in above.
    const QPersistentModelIndex top = m_list->indexAt(QPoint(0, 0));
    const std::optional<int> added = m_pages->takeNewer(m_history.filePath());
    if (added && *added > 0 && top.isValid() && top.row() > *added)
        m_list->scrollTo(top, QAbstractItemView::PositionAtTop);
}

} // namespace wardkeep
