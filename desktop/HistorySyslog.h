#pragma once

#include <QString>

namespace wardkeep {

// Sends each record to the system log as well, under the name "sentrel", so
// `journalctl --user -t sentrel` shows the history beside the rest of the
// session. Nothing needs to listen: with no log daemon the records are dropped.
class HistorySyslog
{
public:
    enum class Priority { Notice, Warning };

    HistorySyslog();
    ~HistorySyslog();
    HistorySyslog(const HistorySyslog&) = delete;
    HistorySyslog& operator=(const HistorySyslog&) = delete;

    // text: one line already; the log adds the time itself.
    void write(Priority priority, const QString& text);
};

} // namespace wardkeep
