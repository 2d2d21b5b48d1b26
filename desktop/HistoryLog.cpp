#include "desktop/HistoryLog.h"

#include "desktop/HistoryRecord.h"

#include "base/Clock.h"

#include <cstdio>

namespace wardkeep {

HistoryLog::HistoryLog(const QString& path, const Clock& clock, qint64 bound, QObject* parent)
    : QObject(parent), m_clock(clock), m_file(path.isEmpty() ? HistoryFileWriter::defaultPath() : path, bound)
{
}

void HistoryLog::record(Priority priority, const QString& text)
{
    const HistoryRecord record(m_clock.now(), text);
    if (const std::optional<QString> problem = m_file.append(record.line()); problem && !m_problemTold) {
        // Once: an alert is no time for a box about the history, and a
        // folder that cannot be written now will not be at the next record.
        m_problemTold = true;
        std::fprintf(stderr, "sentrel: the history file is not kept, only the system log: %s\n",
                     qPrintable(*problem));
    }
    m_syslog.write(priority, record.text());
    Q_EMIT recorded();
}

} // namespace wardkeep
