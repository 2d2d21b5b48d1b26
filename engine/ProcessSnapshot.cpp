#include "ProcessSnapshot.h"

#include <algorithm>
#include <vector>

namespace wardkeep {

QString exeNameFromPath(const QString& path)
{
    qsizetype start = 0;
    for (qsizetype i = path.size(); i-- > 0;) {
        const QChar c = path[i];
        if (c == u'/' || c == u'\\') {
            start = i + 1;
            break;
        }
    }
    return QStringView(path).sliced(start).toString().toLower();
}

bool enumerateProcesses(ProcessSource& source, QStringList& processList)
{
    processList.clear();
    QStringList names;
    if (!source.snapshot(names))
        return false;
    processList.reserve(names.size());
    for (const QString& name : names) {
        QString exe = exeNameFromPath(name);
        if (!exe.isEmpty())
            processList.append(std::move(exe));
    }
    // Every name is lower case already, so a plain code-unit order is the
    // case-insensitive order the list box keeps, and costs a fraction of a
    // collator's comparison on every refresh.
    std::sort(processList.begin(), processList.end());
    return true;
}

bool enumerateProcesses(ProcessSource& source, CommandLines commandLines, ProcessTable& table)
{
    table.names.clear();
    table.commandLines.clear();
    table.pids.clear();
    QList<ProcessRecord> records;
    if (!source.snapshotRecords(records, commandLines))
        return false;
    // Each name lower-cased once, beside its place in records: the sort moves
    // these small pairs and never touches the records themselves.
    struct Row
    {
        QString name;
        qsizetype record;
    };
    std::vector<Row> rows;
    rows.reserve(size_t(records.size()));
    for (qsizetype i = 0; i < records.size(); ++i) {
        QString name = exeNameFromPath(records[i].name);
        if (!name.isEmpty())
            rows.push_back({std::move(name), i});
    }
    // The same code-unit order as the names alone, so both lists show the
    // programs in the same places.
    const bool withCommandLines = commandLines == CommandLines::Read;
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        if (const int byName = QStringView(a.name).compare(QStringView(b.name)); byName != 0)
            return byName < 0;
        return withCommandLines &&
               QStringView(records[a.record].commandLine) < QStringView(records[b.record].commandLine);
    });
    table.names.reserve(qsizetype(rows.size()));
    table.pids.reserve(qsizetype(rows.size()));
    if (withCommandLines)
        table.commandLines.reserve(qsizetype(rows.size()));
    for (Row& row : rows) {
        table.names.append(std::move(row.name));
        table.pids.append(records[row.record].pid);
        if (withCommandLines)
            table.commandLines.append(std::move(records[row.record].commandLine));
    }
    return true;
}

} // namespace wardkeep
