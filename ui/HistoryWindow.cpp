#include "ui/HistoryWindow.h"

#include "desktop/HistoryFileWriter.h"
#include "desktop/HistoryLog.h"
#include "desktop/HistoryRecord.h"
#include "base/RegularFileReader.h"

#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace wardkeep {

namespace {

// Each file stays near its bound of 1 MiB; one far larger is not ours to show.
constexpr qint64 ReadLimit = 16 * HistoryFileWriter::DefaultBound;

} // namespace

HistoryWindow::HistoryWindow(const HistoryLog& history, QWidget* parent)
    : QDialog(parent), m_history(history), m_list(new QListWidget(this))
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QStringLiteral("History"));
    m_list->setObjectName(QStringLiteral("HistoryList"));
    // A mail server's reply or a command line runs long: the list scrolls
    // sideways rather than cut the end of a record off.
    m_list->setTextElideMode(Qt::ElideNone);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    resize(640, 360);
    connect(&history, &HistoryLog::recorded, this, [this] {
        if (isVisible())
            reload();
    });
}

void HistoryWindow::showEvent(QShowEvent* event)
{
    reload();
    QDialog::showEvent(event);
}

void HistoryWindow::reload()
{
    // The turned-over file holds the older records.
    QStringList lines;
    const QString path = m_history.filePath();
    for (const QString& file : {HistoryFileWriter::rotatedPath(path), path}) {
        const RegularFileReader::Result read = RegularFileReader::read(file, ReadLimit);
        if (read.status == RegularFileReader::Status::Read)
            lines += HistoryRecord::completeLines(read.bytes);
        else if (read.status == RegularFileReader::Status::Refused)
            lines.append(QStringLiteral("%1 cannot be read: %2").arg(file, read.reason));
    }
    std::reverse(lines.begin(), lines.end());
    m_list->clear();
    m_list->addItems(lines);
}

} // namespace wardkeep
