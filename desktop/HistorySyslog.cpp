#include "desktop/HistorySyslog.h"

#include <syslog.h>

namespace wardkeep {

HistorySyslog::HistorySyslog()
{
    // The name is kept by reference for every later call: a string literal.
    ::openlog("sentrel", LOG_PID, LOG_USER);
}

HistorySyslog::~HistorySyslog()
{
    ::closelog();
}

void HistorySyslog::write(Priority priority, const QString& text)
{
    // Passed as an argument, never as the format: a "%" in a process name
    // stays a "%".
    ::syslog(priority == Priority::Warning ? LOG_WARNING : LOG_NOTICE, "%s", text.toUtf8().constData());
}

} // namespace wardkeep
