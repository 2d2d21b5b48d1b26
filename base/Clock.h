#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace wardkeep {

// Where the current time comes from, so a test can step it.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

Clock& systemClock();

// A date and time as the user reads them everywhere in the program: the
// locale's short date, a blank, and its long time.
QString dateTimeText(const QDateTime& when, const QLocale& locale = QLocale());

} // namespace wardkeep
