#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <chrono>
#include <deque>
#include <optional>

namespace wardkeep {

// Keeps an entry's program from being started in a loop, as service managers
// do: a process that ended within ten seconds of its start is started again
// only after a pause that doubles from one second (the first time it is
// started again at once); after the fifth start within five minutes it is not
// started again until its process has run for five minutes, or monitoring is
// switched off and on. While an entry loops its alert is heard at most once
// a minute. Entries are their lower-cased texts; times come from the caller,
// so the rules run on any clock.
class RestartGuard
{
public:
    static constexpr std::chrono::seconds QuickEnd{10};
    static constexpr std::chrono::seconds FirstPause{1};
    static constexpr int MostStarts = 5;
    static constexpr std::chrono::minutes StartWindow{5};
    static constexpr std::chrono::minutes SteadyRun{5};
    static constexpr std::chrono::minutes LoudAlertEvery{1};

    struct Decision
    {
        enum class Kind { Start, Wait, Refuse };
        Kind kind = Kind::Start;
        // Wait: when the pause ends; how long the process ran after its start.
        QDateTime until;
        qint64 livedSeconds = 0;
        // Refuse: the starts that ended it, and the time they took.
        int starts = 0;
        qint64 spanSeconds = 0;

        // The alert's line for a program held back; nothing for Start.
        std::optional<QString> line(const QString& program) const;
    };

    // The entry's process is missing at now, and its program would start.
    // The first call after a start takes the end it finds for the end of the
    // process that start brought.
    Decision decide(const QString& entry, const QDateTime& now);
    // The entry's program was started at now.
    void started(const QString& entry, const QDateTime& now);
    // The pause decide() asked for is over (its timer ran): the next
    // decision may start the program.
    void pauseOver(const QString& entry);
    // The entry's process was seen running at now.
    void seenRunning(const QString& entry, const QDateTime& now);
    // Monitoring was switched off: every entry starts afresh.
    void forget() { m_entries.clear(); }
    // Whether anything is kept for the entry.
    bool knows(const QString& entry) const { return m_entries.contains(entry); }
    QList<QString> known() const { return m_entries.keys(); }

    // Whether the entry's alert may be heard (sound, window, mail) at now.
    bool mayAlertLoudly(const QString& entry, const QDateTime& now) const;
    void alertedLoudly(const QString& entry, const QDateTime& now);

private:
    struct State
    {
        std::deque<QDateTime> starts;
        QDateTime lastStart;
        // A start whose process has not been found ended yet.
        bool startOpen = false;
        // How long the process of the last start ran.
        qint64 lived = 0;
        // Ends in a row that came within QuickEnd of their start.
        int quickEnds = 0;
        QDateTime notBefore;
        bool refused = false;
        int refusedStarts = 0;
        qint64 refusedSpan = 0;
        QDateTime runningSince;
        QDateTime lastLoud;
    };

    QHash<QString, State> m_entries;
};

} // namespace wardkeep
