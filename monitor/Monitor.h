#pragma once

#include "monitor/RestartGuard.h"
#include "notify/AlertDispatcher.h"

#include "base/Failure.h"
#include "engine/AlertText.h"
#include "engine/ProcessExitWatch.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QTimer;

namespace wardkeep {

class Clock;
class ProcessSource;
class ProgramLauncher;
struct CheckOutcome;
struct ProcessTable;

// Monitoring: the minute count, the check every N minutes, the alert of an
// entry whose condition holds, and the watch on the processes of the "Not
// Found" entries between checks. It shows nothing itself: what a window
// shows (the time of a check, the processes it saw, a failure with its step)
// goes out through its signals, and the list and what the boxes say come in
// when they change.
class Monitor : public QObject
{
    Q_OBJECT

public:
    // The interval between ticks, one millisecond short of a minute.
    static constexpr int TickInterval = 59999;

    Monitor(Clock& clock, ProcessSource& processes, std::unique_ptr<ProcessExitWatch> exitWatch,
            ProgramLauncher& launcher, AlertDispatcher& dispatcher, QObject* parent = nullptr);
    ~Monitor() override;

    // The watch list the checks read, as it stands now.
    void setWatchList(const QStringList& entries);
    // "Minutes to Wait" as typed; read at every tick.
    void setIntervalText(const QString& text);
    // What the alert does besides its window.
    void setChoices(const AlertDispatcher::Choices& choices);

    // On: the minute count starts, and its first minute is counted at once.
    void switchOn();
    // Off: no more ticks, no handle held, no all-clear owed. Leaves the count.
    void switchOff();
    bool isOn() const { return m_on; }
    const QStringList& watchList() const { return m_entries; }
    QString intervalText() const { return m_intervalText; }

    // One minute: counts, and every N minutes checks and, when an entry's
    // condition holds, raises the alert. The minute timer runs it.
    void tick();

    // One check pass: a fresh process snapshot, the watch list walked
    // against it, the program of each missing process started. Leaves whether
    // an alert was raised, the first entry that holds (or the one that
    // failed) and what became of the programs; returns why it failed. Tells
    // the all-clears that are due.
    // While monitoring is on, the processes that the "Not Found" entries
    // found are watched from then on, until the next check.
    std::optional<QString> CheckRun();

    qint16 minutesElapsed() const { return m_minutesElapsed; }
    bool alertRaised() const { return m_alertRaised; }
    QString currentEntry() const { return m_currentEntry; }
    // What follows the processes of the "Not Found" entries between checks.
    ProcessExitWatch& exitWatch() { return *m_exitWatch; }
    // The minute timer (TimerData to the window).
    QTimer* timer() const { return m_timer; }

Q_SIGNALS:
    // A check is due: it is stamped with this time, before the pass runs.
    void checkStarted(const QDateTime& at);
    // The snapshot a check took, for the window's process column.
    void processesSeen(const ProcessTable& processes);
    // A step failed: the description and the step's number. The tick ends
    // there, and the count stays where it was.
    void failed(const Failure& failure);
    // "Minutes to Wait" holds no number; told before it becomes the default.
    void intervalNotNumeric(const QString& message);
    // The tick changed "Minutes to Wait" (trimmed, or set to the default).
    void intervalTextChanged(const QString& text);
    // The alert turned monitoring off.
    void switchedOff();

    // For the metrics file: what it tells changed.
    // Monitoring was switched on or off, by anyone.
    void monitoringChanged(bool on);
    void watchListChanged(const QStringList& entries);
    // A check pass ran at that time; processes is its snapshot unless
    // outcome.snapshotTaken is false.
    void checked(const QDateTime& at, const CheckOutcome& outcome, const ProcessTable& processes);
    // An alert goes out, telling the entries at these places of the list.
    void alertTold(const QList<int>& entryPlaces);
    // A program was started for the entry at that place; one that could not
    // be started is not told here.
    void programStarted(int entryPlace);

private:
    // The steps of a check that is due, from the stamp on, shared by the
    // timed tick and the check at a watched process's end.
    void checkAndAlert();
    // A watched entry's last process has ended: its check runs now, or right
    // after the check that is running.
    void checkAtProcessEnd();
    void endOfCheck();
    // The minute's count and, when it is due, the check; true when it checked.
    bool countMinute();
    void watchExits(const ProcessTable& processes, qint64 seenAfter, ProcessExitWatch::Renewal renewal,
                    const QList<ProcessExitWatch::Group>& started = {});
    // A snapshot only to watch: no pass, no alert, no stamp.
    void arm();
    void armAfterStart();
    // The process a program started for the entry, to be watched when it
    // is the entry's own.
    std::optional<ProcessExitWatch::Group> startedGroup(const QString& entry, qint64 pid);
    // The entry's program starts once its pause is over, if its process is
    // still missing then.
    void startAfterPause(const QString& entry, const QDateTime& until);
    void startAfterPauseEnds(const QString& entry);
    void failTick(const QString& description, int step);
    // The alert's steps; false when one failed and it was reported.
    bool dispatchAlert();

    Clock& m_clock;
    ProcessSource& m_processes;
    std::unique_ptr<ProcessExitWatch> m_exitWatch;
    ProgramLauncher& m_launcher;
    AlertDispatcher& m_dispatcher;
    QTimer* m_timer;

    QStringList m_entries;
    QString m_intervalText;
    AlertDispatcher::Choices m_choices;

    bool m_on = false;
    qint16 m_minutesElapsed = 0;
    bool m_alertRaised = false;
    QString m_currentEntry;
    bool m_tickRunning = false;
    // A watched process ended while a check was running.
    bool m_checkOwed = false;
    // Looks taken in a row because the watch could not tell a process from
    // a newcomer; a few are enough, one clock tick apart.
    static constexpr int MaxLooksAgain = 3;
    static constexpr std::chrono::milliseconds LookAgainAfter{20};
    int m_looksAgain = 0;
    RestartGuard m_guard;
    // The pauses before an entry's program starts again, by entry.
    QHash<QString, QTimer*> m_pauses;
    // The time of the check that is running, until it is stamped.
    std::optional<QDateTime> m_stampAt;
    // The entries whose condition held at the last pass, and what became of
    // their programs.
    QList<AlertDispatcher::Alert> m_alerts;
    // Their places in the list.
    QList<int> m_alertPlaces;
};

} // namespace wardkeep
