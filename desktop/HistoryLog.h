#pragma once

#include "desktop/HistoryFileWriter.h"
#include "desktop/HistorySyslog.h"

#include <QObject>
#include <QString>

namespace wardkeep {

class Clock;

// The history of what Wardkeep told and what failed while telling it: each
// record goes to the history file and to the system log. A file that cannot
// be written never stops the program: it is said once on standard error.
class HistoryLog : public QObject
{
    Q_OBJECT

public:
    using Priority = HistorySyslog::Priority;

    // path: the history file, empty for the user's own.
    HistoryLog(const QString& path, const Clock& clock, qint64 bound = HistoryFileWriter::DefaultBound,
               QObject* parent = nullptr);

    void record(Priority priority, const QString& text);

    QString filePath() const { return m_file.path(); }

Q_SIGNALS:
    // A record was added (to the file, when it could be written).
    void recorded();

private:
    const Clock& m_clock;
    HistoryFileWriter m_file;
    HistorySyslog m_syslog;
    bool m_problemTold = false;
};

} // namespace wardkeep
