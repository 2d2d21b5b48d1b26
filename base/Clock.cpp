/*
 * Hands out one shared clock that reads the system's local time afresh on each call, and turns a
 * date and time into display text.
 */
#include "base/Clock.h"

namespace wardkeep {

namespace {

class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}

QString dateTimeText(const QDateTime& when, const QLocale& locale)
{
    return locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(when.time(), QLocale::LongFormat);
}

} // namespace wardkeep
