#include "ProcessSnapshot.h"

#include <algorithm>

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

} // namespace wardkeep
