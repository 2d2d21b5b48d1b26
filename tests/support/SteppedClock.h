#pragma once

#include "base/Clock.h"

#include <QDateTime>

// A clock the test moves by hand, a minute at a time.
class SteppedClock : public wardkeep::Clock
{
public:
    QDateTime now() const override { return m_now; }
    void advance() { m_now = m_now.addSecs(60); }

private:
    QDateTime m_now{QDate(2026, 12, 17), QTime(21, 0, 0)};
};
