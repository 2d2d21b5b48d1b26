#include "ProcessSnapshot.h"

#include <algorithm>
#include <numeric>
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
    if (commandLines == CommandLines::Skip)
        return enumerateProcesses(source, table.names);

    QList<ProcessRecord> records;
    if (!source.snapshotRecords(records, CommandLines::Read))
        return false;
    QStringList names;
    names.reserve(records.size());
    for (const ProcessRecord& record : records)
        names.append(exeNameFromPath(record.name));
    std::vector<qsizetype> order;
    order.reserve(size_t(records.size()));
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (!names[i].isEmpty())
            order.push_back(i);
    }
    // The same code-unit order as the names alone, so both lists show the
    // programs in the same places.
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (const int byName = QStringView(names[a]).compare(QStringView(names[b])); byName != 0)
            return byName < 0;
        return QStringView(records[a].commandLine) < QStringView(records[b].commandLine);
    });
    table.names.reserve(qsizetype(order.size()));
    table.commandLines.reserve(qsizetype(order.size()));
    for (qsizetype i : order) {
        table.names.append(std::move(names[i]));
        table.commandLines.append(std::move(records[i].commandLine));
    }
    return true;
}

} // namespace wardkeep
