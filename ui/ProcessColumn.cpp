#include "ui/ProcessColumn.h"

#include "engine/CheckPass.h"

#include <QAbstractItemModel>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>

#include <utility>

namespace wardkeep {

namespace {

// A soft yellow under dark text stays readable in light and dark themes alike,
// and cannot be mistaken for the selection's colour.
const QColor MarkBackground(255, 224, 138);
const QColor MarkText(0, 0, 0);

// How a marked row looks, made once for all the rows a keystroke changes.
struct MarkLook
{
    explicit MarkLook(const QListWidget* list) : font(list->font()) { font.setBold(true); }

    QFont font;
    QBrush background{MarkBackground};
    QBrush text{MarkText};
};

void setMarked(QListWidgetItem* item, bool marked, const MarkLook& look)
{
    if (marked) {
        item->setData(Qt::FontRole, look.font);
        item->setData(Qt::BackgroundRole, look.background);
        item->setData(Qt::ForegroundRole, look.text);
    } else {
        item->setData(Qt::FontRole, QVariant());
        item->setData(Qt::BackgroundRole, QVariant());
        item->setData(Qt::ForegroundRole, QVariant());
    }
}

} // namespace

ProcessColumn::ProcessColumn(QListWidget* list, QLabel* label)
    : m_list(list), m_label(label), m_caption(label->text())
{
}

void ProcessColumn::setProcesses(ProcessTable processes)
{
    m_processes = std::move(processes);
    m_hasProcesses = true;
    m_lowered = {};
    m_hasLowered = false;
    fill();
    mark();
}

void ProcessColumn::setEntry(const QString& name, MatchMode mode, const std::optional<QString>& problem)
{
    // The program box changes no mark, only what the label says of a problem.
    const bool marksHold = m_matched && name == m_name && mode == m_mode;
    m_problem = problem;
    if (marksHold) {
        showLabel();
        return;
    }
    m_name = name;
    m_mode = mode;
    if (m_hasProcesses && (mode == MatchMode::CommandLine) != m_showsCommandLines)
        fill();
    mark();
}

bool ProcessColumn::needsCommandLines() const
{
    return m_mode == MatchMode::CommandLine && !m_processes.hasCommandLines();
}

QString ProcessColumn::matchCountText(qsizetype count)
{
    if (count == 0)
        return QStringLiteral("No running process matches");
    if (count == 1)
        return QStringLiteral("1 running process matches");
    return QStringLiteral("%1 running processes match").arg(count);
}

std::optional<QString> ProcessColumn::pick(int row)
{
    if (row < 0 || row >= m_processes.names.size())
        return std::nullopt;
    const QString& text = rowText(row);
    if (hasLineBreak(text)) {
        m_label->setText(m_showsCommandLines && text != m_processes.names[row]
                             ? QStringLiteral("This command line holds a line break: it cannot be picked")
                             : QStringLiteral("This name holds a line break: it cannot be picked"));
        return std::nullopt;
    }
    return text;
}

const QString& ProcessColumn::rowText(qsizetype row) const
{
    // A process whose command line could not be read is matched on its
    // name, so the name is what the user sees and may pick.
    const bool line =
        m_showsCommandLines && m_processes.hasCommandLines() && !m_processes.commandLines[row].isEmpty();
    return line ? m_processes.commandLines[row] : m_processes.names[row];
}

void ProcessColumn::fill()
{
    m_showsCommandLines = m_mode == MatchMode::CommandLine;
    const qsizetype rows = m_processes.names.size();
    QStringList shown;
    shown.reserve(rows);
    for (qsizetype i = 0; i < rows; ++i)
        shown.append(processNameForDisplay(rowText(i)));
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    m_list->addItems(shown);
    m_list->setUpdatesEnabled(true);
    m_marked.assign(std::size_t(shown.size()), false);
}

const ProcessTable& ProcessColumn::compared()
{
    // Names come lower-cased already; only command lines need it. A lowered
    // line lowers to itself, so the match finds exactly what it finds in the
    // lines as read.
    if (m_mode != MatchMode::CommandLine || !m_processes.hasCommandLines())
        return m_processes;
    if (!m_hasLowered) {
        m_lowered.names = m_processes.names;
        m_lowered.pids = m_processes.pids;
        m_lowered.commandLines.reserve(m_processes.commandLines.size());
        for (const QString& line : std::as_const(m_processes.commandLines))
            m_lowered.commandLines.append(line.toLower());
        m_hasLowered = true;
    }
    return m_lowered;
}

void ProcessColumn::mark()
{
    std::vector<bool> wanted(m_marked.size(), false);
    // Blanks alone make no entry: there is nothing to preview.
    const bool previewing = m_hasProcesses && hasNonSpace(m_name);
    m_matched = -1;
    if (previewing) {
        const QList<int> rows = processesMatching(m_name, m_mode, compared());
        for (int row : rows)
            wanted[std::size_t(row)] = true;
        m_matched = rows.size();
    }
    showLabel();
    // Each role of each row would tell the view on its own, three times a
    // row; the rows that changed are told of in one go instead.
    QAbstractItemModel* model = m_list->model();
    std::optional<MarkLook> look;
    int first = -1;
    int last = -1;
    {
        const QSignalBlocker quiet(model);
        for (std::size_t row = 0; row < wanted.size(); ++row) {
            if (wanted[row] == m_marked[row])
                continue;
            if (!look)
                look.emplace(m_list);
            setMarked(m_list->item(int(row)), wanted[row], *look);
            if (first < 0)
                first = int(row);
            last = int(row);
        }
    }
    m_marked = std::move(wanted);
    if (first >= 0)
        Q_EMIT model->dataChanged(model->index(first, 0), model->index(last, 0),
                                  {Qt::FontRole, Qt::BackgroundRole, Qt::ForegroundRole});
}

void ProcessColumn::showLabel()
{
    if (m_problem)
        m_label->setText(*m_problem);
    else
        m_label->setText(m_matched.value_or(-1) >= 0 ? matchCountText(*m_matched) : m_caption);
}

} // namespace wardkeep
