#pragma once

#include "engine/ProcessSnapshot.h"
#include "engine/WatchEntry.h"

#include <QString>

#include <optional>
#include <vector>

class QLabel;
class QListWidget;

namespace wardkeep {

// The running processes in the window's right-hand column, and the preview of
// the entry being typed: the rows it would match now are marked, and the label
// above the list counts them. Marks are drawn through the items' data, never
// the selection, since selecting a row puts its text into the name box.
class ProcessColumn
{
public:
    ProcessColumn(QListWidget* list, QLabel* label);

    // Shows a fresh snapshot, as names or as command lines by the entry's mode.
    void setProcesses(ProcessTable processes);

    // The entry being typed and its match mode; the marks and the count follow.
    // problem, when set, is why the entry cannot be added, in a few words: the
    // label says that instead of the count, while the marks still show.
    void setEntry(const QString& name, MatchMode mode, const std::optional<QString>& problem = std::nullopt);

    // What picking a row puts into the name box: the process's real name or
    // command line, what the check compares, never the row's text, whose
    // control characters are shown as U+FFFD and would match nothing. Nothing
    // for a row whose text holds a line break, which no entry can hold: the
    // label then says so.
    std::optional<QString> pick(int row);

    // True when the mode shows command lines but the snapshot shown has none:
    // the caller takes a snapshot that reads them.
    bool needsCommandLines() const;

    // The label's text for a preview that matches this many processes.
    static QString matchCountText(qsizetype count);

private:
    void fill();
    void mark();
    void showLabel();
    // The table a preview compares against in this mode.
    const ProcessTable& compared();
    // The process's text a row shows, before control characters are replaced.
    const QString& rowText(qsizetype row) const;

    QListWidget* m_list;
    QLabel* m_label;
    const QString m_caption;
    ProcessTable m_processes;
    // The same table with its command lines lower-cased, what a Command Line
    // entry compares: made once for a snapshot, where lower-casing each line
    // at every keystroke would cost most of the keystroke. Empty until the
    // mode first asks for it.
    ProcessTable m_lowered;
    bool m_hasLowered = false;
    bool m_hasProcesses = false;
    bool m_showsCommandLines = false;
    QString m_name;
    MatchMode m_mode = MatchMode::Exact;
    std::optional<QString> m_problem;
    // What the last marking found: the rows matched, or -1 with no preview;
    // nothing before the first.
    std::optional<qsizetype> m_matched;
    // Which rows are marked now, so a keystroke touches only the rows that change.
    std::vector<bool> m_marked;
};

} // namespace wardkeep
