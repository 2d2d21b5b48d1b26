#pragma once

#include <QDialog>

class QListView;

namespace wardkeep {

class HistoryLog;
class HistoryPages;

// The history, newest first, read afresh from its files whenever the window
// is opened; a record added while it is open comes in on top, and older
// records are read in as the list scrolls down to them.
class HistoryWindow : public QDialog
{
    Q_OBJECT

public:
    explicit HistoryWindow(const HistoryLog& history, QWidget* parent = nullptr);

    QListView* list() const { return m_list; }
    void reload();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void takeNewer();

    const HistoryLog& m_history;
    HistoryPages* m_pages;
    QListView* m_list;
};

} // namespace wardkeep
