#pragma once

#include <QDialog>

class QListWidget;

namespace wardkeep {

class HistoryLog;

// The history, newest first, read afresh from its files whenever the window
// is opened and whenever a record is added while it is open.
class HistoryWindow : public QDialog
{
    Q_OBJECT

public:
    explicit HistoryWindow(const HistoryLog& history, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    void reload();

protected:
    void showEvent(QShowEvent* event) override;

private:
    const HistoryLog& m_history;
    QListWidget* m_list;
};

} // namespace wardkeep
