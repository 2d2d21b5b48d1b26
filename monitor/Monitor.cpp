#include "monitor/Monitor.h"

#include "base/Clock.h"
#include "engine/CheckPass.h"
#include "engine/Interval.h"
#include "engine/ProcessExitWatch.h"
#include "engine/ProcessSnapshot.h"
#include "engine/ProcessSource.h"
#include "engine/ProgramLauncher.h"
#include "engine/WatchEntry.h"
#include "notify/AlertWindow.h"

#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <limits>
#include <utility>

namespace wardkeep {

namespace {

// After a program's start, when its process is looked for again.
constexpr std::chrono::milliseconds ArmAfterStart[] = {std::chrono::milliseconds(500), std::chrono::seconds(2),
                                                       std::chrono::seconds(10)};

// One process read alone, as a snapshot of its own.
class OneProcess : public ProcessSource
{
public:
    explicit OneProcess(ProcessRecord process) : m_process(std::move(process)) {}
    bool snapshot(QStringList& names) override
    {
        names.append(m_process.name);
        return true;
    }
    bool snapshotRecords(QList<ProcessRecord>& processes, CommandLines) override
    {
        processes.append(m_process);
        return true;
    }

private:
    ProcessRecord m_process;
};

} // namespace

Monitor::Monitor(Clock& clock, ProcessSource& processes, std::unique_ptr<ProcessExitWatch> exitWatch,
                 ProgramLauncher& launcher, AlertDispatcher& dispatcher, QObject* parent)
    : QObject(parent), m_clock(clock), m_processes(processes), m_exitWatch(std::move(exitWatch)),
      m_launcher(launcher), m_dispatcher(dispatcher), m_timer(new QTimer(this)),
      m_intervalText(QString::fromLatin1(DefaultInterval))
{
    m_choices.switchOff = true;
    m_timer->setObjectName(QStringLiteral("TimerData"));
    m_timer->setInterval(TickInterval);
    // Qt rounds a coarse timer of this length to whole seconds: a minute
    // would become 60 s.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &Monitor::tick);
    connect(m_exitWatch.get(), &ProcessExitWatch::groupEnded, this, &Monitor::checkAtProcessEnd);
    // The replay has no one to tell: a player that cannot start now will be
    // tried again at the next alert, and the alert window stays.
    connect(&m_dispatcher.window(), &AlertWindow::replayDue, this, [this] {
        if (m_choices.replayFile)
            m_dispatcher.replay(*m_choices.replayFile);
    });
}

Monitor::~Monitor() = default;

void Monitor::setWatchList(const QStringList& entries)
{
    m_entries = entries;
    Q_EMIT watchListChanged(m_entries);
    // An entry added (or read from the file) is watched from now on, not
    // from the next check.
    arm();
}

void Monitor::setIntervalText(const QString& text)
{
    m_intervalText = text;
}

void Monitor::setChoices(const AlertDispatcher::Choices& choices)
{
    m_choices = choices;
}

void Monitor::switchOn()
{
    m_on = true;
    m_timer->start();
    Q_EMIT monitoringChanged(true);
    tick();
    // The alert window is made ahead, so an alert only shows it: once the
    // click that switched monitoring on has been answered.
    QTimer::singleShot(0, &m_dispatcher.window(), &AlertWindow::prepare);
}

void Monitor::switchOff()
{
    m_on = false;
    m_timer->stop();
    m_dispatcher.monitoringStopped();
    m_exitWatch->stop();
    // Off and On again gives every entry's program a fresh start.
    m_guard.forget();
    qDeleteAll(std::exchange(m_pauses, {}));
    Q_EMIT monitoringChanged(false);
}

std::optional<QString> Monitor::CheckRun()
{
    ProcessTable processes;
    const qint64 seenAfter = m_exitWatch->mark();
    const QDateTime now = m_clock.now();
    // Each missing entry's program starts unless it loops: its guard decides.
    // A check run by hand while monitoring is off starts every one, as ever.
    QHash<QString, RestartGuard::Decision> heldBack;
    const StartRule mayStart = [&](const HeldEntry& held) {
        if (!m_on)
            return true;
        const RestartGuard::Decision decision = m_guard.decide(held.entry, now);
        if (decision.kind != RestartGuard::Decision::Kind::Start)
            heldBack.insert(held.entry, decision);
        return decision.kind == RestartGuard::Decision::Kind::Start;
    };
    const CheckOutcome outcome = checkRun(m_entries, m_processes, m_launcher, processes, mayStart);
    if (const std::optional<QDateTime> at = std::exchange(m_stampAt, std::nullopt))
        Q_EMIT checkStarted(*at);
    QList<ProcessExitWatch::Group> started;
    // A program that is not itself its entry's process (a script, one that
    // forks) brings it a moment later: looks after the start find it.
    bool lookLater = false;
    for (const HeldEntry& held : outcome.held) {
        if (!held.startTried || held.startFailure)
            continue;
        Q_EMIT programStarted(held.entryIndex);
        if (m_on)
            m_guard.started(held.entry, now);
        if (const std::optional<ProcessExitWatch::Group> group = startedGroup(held.entry, held.pid))
            started.append(*group);
        else
            lookLater = true;
    }
    if (outcome.snapshotTaken)
        watchExits(processes, seenAfter, ProcessExitWatch::Renewal::AfterCheck, started);
    if (lookLater)
        armAfterStart();
    Q_EMIT processesSeen(processes);
    m_alertRaised = outcome.alertRaised;
    if (outcome.snapshotTaken)
        m_currentEntry = outcome.currentEntry;
    m_alerts.clear();
    m_alertPlaces.clear();
    for (const HeldEntry& held : outcome.held) {
        m_alertPlaces.append(held.entryIndex);
        AlertDispatcher::Alert alert{held.entry, std::nullopt};
        if (held.program) {
            alert.program = ProgramStart{*held.program, held.startFailure, now, std::nullopt};
            if (const auto decision = heldBack.constFind(held.entry); decision != heldBack.cend()) {
                alert.program->heldBack = decision->line(*held.program);
                if (decision->kind == RestartGuard::Decision::Kind::Wait)
                    startAfterPause(held.entry, decision->until);
            }
        }
        m_alerts.append(std::move(alert));
    }
    m_dispatcher.afterPass(outcome, m_entries, m_choices.mail);
    Q_EMIT checked(now, outcome, processes);
    return outcome.failure;
}

void Monitor::failTick(const QString& description, int step)
{
    Q_EMIT failed(Failure{description, QString(), step});
}

void Monitor::tick()
{
    // A tick that falls due while one still waits in a message box (or the
    // click on "On" meanwhile) is skipped: nested ticks would check twice and
    // share one count.
    if (m_tickRunning)
        return;
    m_tickRunning = true;
    bool checked = false;
    {
        const auto done = qScopeGuard([this] { endOfCheck(); });
        checked = countMinute();
    }
    // A minute without a check still looks at the processes: one that
    // started since the last look is watched from now on, within a minute.
    if (!checked)
        arm();
}

bool Monitor::countMinute()
{
    if (m_minutesElapsed == std::numeric_limits<qint16>::max()) {
        failTick(QStringLiteral("Overflow: the count of minutes cannot go past 32767"), 8);
        return false;
    }
    ++m_minutesElapsed;

    if (const QString trimmed = trimBlanks(m_intervalText); trimmed != m_intervalText) {
        m_intervalText = trimmed;
        Q_EMIT intervalTextChanged(trimmed);
    }
    if (!isNumericText(m_intervalText)) {
        Q_EMIT intervalNotNumeric(QString::fromLatin1(NotNumericMessage));
        m_intervalText = QString::fromLatin1(DefaultInterval);
        Q_EMIT intervalTextChanged(m_intervalText);
    }
    const std::optional<qint16> interval = intervalFromText(m_intervalText);
    if (!interval) {
        failTick(QStringLiteral("Overflow: %1 minutes is beyond %2").arg(m_intervalText).arg(SHRT_MAX), 14);
        return false;
    }
    if (m_minutesElapsed < *interval)
        return false;
    checkAndAlert();
    return true;
}

void Monitor::checkAndAlert()
{
    // Stamped with the time the check began, and told once the programs of
    // missing processes are on their way: what is in the window waits, the
    // remedy does not.
    m_stampAt = m_clock.now();
    const auto stamp = qScopeGuard([this] {
        if (const std::optional<QDateTime> at = std::exchange(m_stampAt, std::nullopt))
            Q_EMIT checkStarted(*at);
    });
    if (const std::optional<QString> failure = CheckRun())
        return failTick(*failure, 18);
    // A failed alert leaves the count as it was, so the next tick checks again.
    if (m_alertRaised && !dispatchAlert())
        return;
    m_minutesElapsed = 0;
}

void Monitor::watchExits(const ProcessTable& processes, qint64 seenAfter, ProcessExitWatch::Renewal renewal,
                         const QList<ProcessExitWatch::Group>& started)
{
    // Handles are held only while monitoring is on; a check run by hand
    // while it is off takes none.
    if (!m_on || !m_exitWatch->canWatch())
        return;
    watchNotFoundEntries(*m_exitWatch, m_entries, processes, seenAfter, renewal, started);
    // An entry whose program was started lately is well again once its
    // process has run a while.
    const QDateTime now = m_clock.now();
    for (const QString& entry : m_guard.known()) {
        if (!processesFoundBy(entry, processes).isEmpty())
            m_guard.seenRunning(entry, now);
    }
    // A process that started in the snapshot's own clock tick cannot be
    // told from a newcomer under its ID; a look a tick later can.
    if (!m_exitWatch->undecided()) {
        m_looksAgain = 0;
        return;
    }
    if (m_looksAgain++ < MaxLooksAgain)
        QTimer::singleShot(LookAgainAfter, this, &Monitor::arm);
}

void Monitor::arm()
{
    if (!m_on || !m_exitWatch->canWatch())
        return;
    ProcessTable processes;
    const qint64 seenAfter = m_exitWatch->mark();
    const CommandLines commandLines = readsCommandLines(m_entries) ? CommandLines::Read : CommandLines::Skip;
    if (!enumerateProcesses(m_processes, commandLines, processes))
        return;
    watchExits(processes, seenAfter, ProcessExitWatch::Renewal::BetweenChecks);
}

void Monitor::armAfterStart()
{
    // A program that starts its process through a script, or by forking
    // twice, has it running a moment later: looks at a few moments after the
    // start find it.
    for (const std::chrono::milliseconds after : ArmAfterStart)
        QTimer::singleShot(after, this, &Monitor::arm);
}

std::optional<ProcessExitWatch::Group> Monitor::startedGroup(const QString& entry, qint64 pid)
{
    // A program that is itself the entry's process is watched from its start.
    if (pid <= 0 || !m_on)
        return std::nullopt;
    const CommandLines commandLines = readsCommandLines(m_entries) ? CommandLines::Read : CommandLines::Skip;
    // Gone already, it may have been a script that started the entry's
    // process and ended, as much as the process itself: the looks after the
    // start, and the checks, tell.
    ProcessRecord process;
    if (m_processes.readProcess(pid, process, commandLines) != ProcessSource::ProcessRead::Read)
        return std::nullopt;
    OneProcess source(std::move(process));
    ProcessTable table;
    if (!enumerateProcesses(source, commandLines, table) || processesFoundBy(entry, table).isEmpty())
        return std::nullopt;
    return ProcessExitWatch::Group{{pid}, ProcessExitWatch::StartedHere};
}

void Monitor::startAfterPause(const QString& entry, const QDateTime& until)
{
    if (m_pauses.contains(entry))
        return;
    auto* pause = new QTimer(this);
    pause->setSingleShot(true);
    pause->setTimerType(Qt::PreciseTimer);
    pause->setInterval(int(std::clamp<qint64>(m_clock.now().msecsTo(until), 0, 3600 * 1000)));
    connect(pause, &QTimer::timeout, this, [this, entry] { startAfterPauseEnds(entry); });
    m_pauses.insert(entry, pause);
    pause->start();
}

void Monitor::startAfterPauseEnds(const QString& entry)
{
    if (QTimer* pause = m_pauses.take(entry))
        pause->deleteLater();
    if (!m_on)
        return;
    m_guard.pauseOver(entry);
    // Still listed, as it was, with its program.
    qsizetype place = -1;
    for (qsizetype i = 0; i < m_entries.size() && place < 0; ++i) {
        if (m_entries[i].size() == entry.size() && m_entries[i].toLower() == entry)
            place = i;
    }
    if (place < 0)
        return;
    const QList<QStringView> fields = splitEntryFields(m_entries[place]);
    if (fields.size() != 4)
        return;
    const QString program = fields[3].toString();
    ProcessTable processes;
    const qint64 seenAfter = m_exitWatch->mark();
    const CommandLines commandLines = readsCommandLines(m_entries) ? CommandLines::Read : CommandLines::Skip;
    if (!enumerateProcesses(m_processes, commandLines, processes))
        return;
    const QDateTime now = m_clock.now();
    QList<ProcessExitWatch::Group> started;
    // Back meanwhile (someone else started it): nothing to do but watch it.
    if (processesFoundBy(entry, processes).isEmpty()) {
        const RestartGuard::Decision decision = m_guard.decide(entry, now);
        if (decision.kind == RestartGuard::Decision::Kind::Wait)
            startAfterPause(entry, decision.until);
        if (decision.kind != RestartGuard::Decision::Kind::Start)
            return;
        qint64 pid = -1;
        const std::optional<QString> failure = m_launcher.start(program, &pid);
        m_dispatcher.programStarted(entry, ProgramStart{program, failure, now, std::nullopt});
        if (!failure) {
            Q_EMIT programStarted(int(place));
            m_guard.started(entry, now);
            if (const std::optional<ProcessExitWatch::Group> group = startedGroup(entry, pid))
                started.append(*group);
            else
                armAfterStart();
        }
    }
    watchExits(processes, seenAfter, ProcessExitWatch::Renewal::BetweenChecks, started);
}

void Monitor::checkAtProcessEnd()
{
    if (!m_on)
        return;
    if (m_tickRunning) {
        m_checkOwed = true;
        return;
    }
    m_tickRunning = true;
    const auto done = qScopeGuard([this] { endOfCheck(); });
    checkAndAlert();
}

void Monitor::endOfCheck()
{
    m_tickRunning = false;
    // The end may have come after the running check's snapshot: one more
    // check, once that one has unwound, however many ends came meanwhile.
    if (std::exchange(m_checkOwed, false))
        QTimer::singleShot(0, this, &Monitor::checkAtProcessEnd);
}

bool Monitor::dispatchAlert()
{
    // While every entry of the alert loops, and each was heard within its
    // minute, the alert goes to the history and the notifications only.
    const QDateTime now = m_clock.now();
    const bool loud = std::any_of(m_alerts.cbegin(), m_alerts.cend(), [&](const AlertDispatcher::Alert& alert) {
        return m_guard.mayAlertLoudly(alert.entry, now);
    });
    AlertDispatcher::Choices choices = m_choices;
    if (!loud) {
        choices.soundFile.reset();
        choices.mail = false;
        choices.window = false;
    }
    // The switch-off comes first of the alert's steps: whatever fails after
    // it, monitoring is off.
    if (choices.switchOff) {
        switchOff();
        Q_EMIT switchedOff();
    }
    if (loud) {
        for (const AlertDispatcher::Alert& alert : std::as_const(m_alerts))
            m_guard.alertedLoudly(alert.entry, now);
    }
    Q_EMIT alertTold(m_alertPlaces);
    if (const std::optional<Failure> failure = m_dispatcher.dispatch(m_alerts, choices)) {
        failTick(failure->description, failure->step);
        return false;
    }
    return true;
}

} // namespace wardkeep
