/*
 * Decides, for each entry, whether its ended program may start now, must wait or is refused. The
 * caller reports starts through started() and sightings through seenRunning(); decide() turns the
 * first miss after a start into one counted end. These calls share one state per entry, made on
 * first use and dropped after a steady run, which clears pauses and refusals alike.
 */
#include "monitor/RestartGuard.h"

#include "base/Clock.h"

#include <algorithm>

namespace wardkeep {

namespace {

qint64 secondsOf(std::chrono::seconds span)
{
    return qint64(span.count());
}

} // namespace

std::optional<QString> RestartGuard::Decision::line(const QString& program) const
{
    switch (kind) {
    case Kind::Start:
        return std::nullopt;
    case Kind::Wait:
        return QStringLiteral("%1 will be started again at %2: its process ended %3 s after its start")
            .arg(program, dateTimeText(until))
            .arg(livedSeconds);
    case Kind::Refuse:
        return QStringLiteral("Not started again: started %1 times in %2 s").arg(starts).arg(spanSeconds);
    }
    return std::nullopt;
}

RestartGuard::Decision RestartGuard::decide(const QString& entry, const QDateTime& now)
{
    State& state = m_entries[entry];
    // A miss breaks the steady run, so seenRunning() must measure again from its next sighting.
    state.runningSince = QDateTime();
    while (!state.starts.empty() && state.starts.front().secsTo(now) >= secondsOf(StartWindow))
        state.starts.pop_front();
    Decision decision;
    if (state.startOpen) {
        // The end of the process the last start brought: the pause grows
        // while they end as soon as they come up, and is gone once one lasts.
        state.startOpen = false;
        // A clock set back would give a negative time; it counts as 0 s and so as a quick end.
        state.lived = std::max<qint64>(0, state.lastStart.secsTo(now));
        state.quickEnds = state.lived < secondsOf(QuickEnd) ? state.quickEnds + 1 : 0;
        // The first start again comes at once; then 1 s, 2 s, 4 s...
        if (state.quickEnds >= 2)
            state.notBefore = now.addSecs(secondsOf(FirstPause) << (state.quickEnds - 2));
        // Checked only when a start is found ended, so the fifth start itself goes ahead. Starts
        // at 0, 5, 11, 18 and 27 s refuse at the fifth end, with 5 starts in 27 s.
        if (int(state.starts.size()) >= MostStarts) {
            state.refused = true;
            // Copied because later calls go on dropping old starts while the refusal stands.
            state.refusedStarts = int(state.starts.size());
            state.refusedSpan = state.starts.front().secsTo(state.starts.back());
        }
    }
    if (state.refused) {
        decision.kind = Decision::Kind::Refuse;
        decision.starts = state.refusedStarts;
        decision.spanSeconds = state.refusedSpan;
        return decision;
    }
    // Asking again during the pause counts no new end, so the same time is returned.
    if (state.notBefore.isValid() && now < state.notBefore) {
        decision.kind = Decision::Kind::Wait;
        decision.until = state.notBefore;
        decision.livedSeconds = state.lived;
        return decision;
    }
    return decision;
}

void RestartGuard::started(const QString& entry, const QDateTime& now)
{
    State& state = m_entries[entry];
    state.starts.push_back(now);
    state.lastStart = now;
    state.startOpen = true;
    state.notBefore = QDateTime();
    state.runningSince = QDateTime();
}

void RestartGuard::pauseOver(const QString& entry)
{
    // Looked up without inserting, so a late call for a forgotten entry does not bring it back.
    if (const auto state = m_entries.find(entry); state != m_entries.end())
        state->notBefore = QDateTime();
}

void RestartGuard::seenRunning(const QString& entry, const QDateTime& now)
{
    const auto state = m_entries.find(entry);
    if (state == m_entries.end())
        return;
    if (!state->runningSince.isValid()) {
        state->runningSince = now;
        return;
    }
    // Run long enough to be well: what it did before counts no more.
    if (state->runningSince.secsTo(now) >= secondsOf(SteadyRun))
        m_entries.erase(state);
}

bool RestartGuard::mayAlertLoudly(const QString& entry, const QDateTime& now) const
{
    const auto state = m_entries.constFind(entry);
    if (state == m_entries.cend())
        return true;
    const bool loops = state->quickEnds > 0 || state->refused;
    return !loops || !state->lastLoud.isValid() || state->lastLoud.secsTo(now) >= secondsOf(LoudAlertEvery);
}

void RestartGuard::alertedLoudly(const QString& entry, const QDateTime& now)
{
    m_entries[entry].lastLoud = now;
}

} // namespace wardkeep
