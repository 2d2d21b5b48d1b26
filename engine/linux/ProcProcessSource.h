#pragma once

#include "engine/ProcessSource.h"

#include <QString>

namespace wardkeep {

// Reads /proc: for each process the base name of its exe link; for a process
// whose link may not be read (another user's), the base name of the first
// argument of its command line. Kernel threads have neither and are left out.
// Asked for command lines, it reads each from the same directory handle.
class ProcProcessSource : public ProcessSource
{
public:
    explicit ProcProcessSource(QString procRoot = QStringLiteral("/proc"));

    bool snapshot(QStringList& names) override;
    bool snapshotRecords(QList<ProcessRecord>& processes, CommandLines commandLines) override;
    RawSnapshot snapshotRaw(RawProcessList& processes, CommandLines commandLines) override;
    ProcessRead readProcess(qint64 pid, ProcessRecord& process, CommandLines commandLines) override;

private:
    QString m_procRoot;
};

} // namespace wardkeep
