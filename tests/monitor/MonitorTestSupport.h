#pragma once

#include "tests/support/OwnProcess.h"

#include "monitor/Monitor.h"
#include "notify/AlertDispatcher.h"
#include "notify/AlertWindow.h"

#include "base/Clock.h"
#include "base/Failure.h"
#include "engine/ProcessSource.h"

#include <QDateTime>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

// A clock the test moves by hand, a minute at a time unless told otherwise.
class SteppedClock : public wardkeep::Clock
{
public:
    QDateTime now() const override { return m_now; }
    void advance(qint64 seconds = 60) { m_now = m_now.addSecs(seconds); }

private:
    QDateTime m_now{QDate(2026, 12, 17), QTime(21, 0, 0)};
};

// This test program runs while it checks, so an entry naming it is found.
QString ownName();

// A name no process has.
extern const QString Missing;

// One watch entry as Data.txt holds it: the name, the tags, and the program.
QString entry(const QString& name, const char* tags, const QString& program = {});

// The entries in the order the window's list keeps them.
QStringList sorted(const QStringList& entries);

// What the boxes would say: the choices of the alert and the interval.
struct Options
{
    Options(QString interval = QStringLiteral("5"), bool switchOff = true)
        : interval(std::move(interval)), switchOff(switchOff)
    {
    }

    QString interval;
    bool switchOff;
    bool sound = false;
    bool replay = false;
    // ding.wav in the program directory when empty.
    QString soundFile;
    bool mail = false;
};

// Monitoring as the program runs it, without a window: a real exit watch, the
// system's processes (or a source of the test's), the system's launcher, an
// alert window and a dispatcher whose mail and history the test reads, in a
// program directory of its own. Everything the monitor reports is noted.
class Watching
{
public:
    explicit Watching(const QStringList& entries, const Options& options = {},
                      wardkeep::ProcessSource* source = nullptr);
    ~Watching();

    QString programDir() const { return m_home.path(); }
    wardkeep::Monitor& monitor() { return *m_monitor; }
    wardkeep::Monitor* operator->() { return m_monitor.get(); }
    wardkeep::AlertDispatcher& dispatcher() { return *m_dispatcher; }
    wardkeep::AlertWindow& alertWindow() { return m_window; }
    wardkeep::Form2* alert() const { return m_window.form(); }
    QString alertText() const { return m_window.text(); }

    void choose(const Options& options);
    void setList(const QStringList& entries) { m_monitor->setWatchList(entries); }
    // One timed tick, a minute after the last.
    void tick();
    // Whether the last check was stamped with the clock's time now.
    bool checked() const { return !checks.isEmpty() && checks.last() == clock.now(); }

    // What goes out by mail; the texts are noted unless a test sends them.
    std::function<void(const QString&)> sendMail;

    SteppedClock clock;
    QList<QDateTime> checks;
    QList<wardkeep::Failure> failures;
    QStringList messages;
    QStringList mails;
    QStringList history;
    int switchedOff = 0;

private:
    QTemporaryDir m_home;
    wardkeep::AlertWindow m_window;
    std::unique_ptr<wardkeep::AlertDispatcher> m_dispatcher;
    std::unique_ptr<wardkeep::Monitor> m_monitor;
};

// Copies of sleep under a name no other process has, as watched servers.
class Sleepers
{
public:
    explicit Sleepers(int count);
    ~Sleepers();

    QString name() const { return m_name; }
    QString program() const { return m_program; }
    int count() const { return int(m_processes.size()); }
    // Kills one and waits until it has ended.
    void end(size_t index);
    // Kills one and leaves it to the kernel, as a crash does.
    void kill(size_t index) { m_processes[index]->kill(); }

private:
    static inline int s_made = 0;
    QTemporaryDir m_dir;
    QString m_name;
    QString m_program;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// The system's process table, counting the snapshots taken of it.
class CountingSource : public wardkeep::ProcessSource
{
public:
    bool snapshot(QStringList& names) override;
    bool snapshotRecords(QList<wardkeep::ProcessRecord>& processes,
                         wardkeep::CommandLines commandLines) override;

    int snapshots = 0;
};

// A program for a "Not Found" entry: it writes the file it is given.
QString markerProgram(const QString& dir, const QString& marker);

// Copies of the real player in the program directory, counted by their PIDs.
std::set<qint64> runningPlayers(const QString& programDir);
void installPlayer(const QString& programDir);

// Running processes whose executable is this file.
QList<qint64> processesOf(const QString& program);
