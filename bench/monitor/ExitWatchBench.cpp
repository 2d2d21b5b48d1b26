// From a watched process's death to the entry's program running, and to the
// alert window mapped, with 1, 100 and 500 watched processes among about
// 2,000, beside a floor taken in the same run: a pidfd that wakes a bare
// loop, the same names-only scan of /proc, and posix_spawn of the same small
// program. Then the window's own CPU time while it watches 500 processes and
// nothing happens, and while an entry's program ends as soon as it is up.
//
// Each watched process is a "Not Found" entry of its own with "Minutes to
// Wait" at 5, so only the watch can bring its check before minutes pass.
// Every round: all watched processes run and are watched, one of them is
// killed, and the times are taken from just before the kill to the alert
// window's first exposure (mapped, on an X server: run under Xvfb with
// QT_QPA_PLATFORM=xcb) and to the first instruction of the entry's program
// (wk_started, which writes down its clock). Monitoring goes off and on
// between rounds: the same entry dying every few hundred milliseconds is a
// crash loop, which the monitor rightly slows down.
//
// The program is started by the system's launcher (launcher 0) and, for
// comparison, by a posix_spawn launcher of the benchmark's own (launcher 1).
#include "engine/ProcessExitWatch.h"
#include "engine/ProcessSnapshot.h"
#include "engine/ProcessSource.h"
#include "engine/ProgramLauncher.h"
#include "monitor/Monitor.h"
#include "notify/AlertWindow.h"
#include "ui/Form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QExposeEvent>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace wardkeep;

namespace {

constexpr int Crowd = 1500;
constexpr int CrowdNames = 300;
// Watched processes and fillers together, so every run sees about 2,000.
constexpr int WatchedOrFiller = 500;

qint64 monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Copies of wk_idle, which end with this program however it ends.
class Processes
{
public:
    explicit Processes(QString dir) : m_dir(std::move(dir)) {}
    ~Processes()
    {
        for (pid_t pid : m_pids)
            stop(pid);
    }

    // Starts a copy named name; returns its place.
    size_t start(const QString& name)
    {
        m_pids.push_back(spawn(name));
        m_names.push_back(name);
        return m_pids.size() - 1;
    }
    // False once a copy could not be started (the process limit, say).
    bool allStarted() const { return std::find(m_pids.begin(), m_pids.end(), NotStarted) == m_pids.end(); }
    qint64 pid(size_t i) const { return m_pids[i]; }
    void kill(size_t i)
    {
        if (m_pids[i] != NotStarted)
            ::kill(m_pids[i], SIGKILL);
    }
    // Reaps the killed copy and starts it again under its name.
    void restart(size_t i)
    {
        if (m_pids[i] != NotStarted)
            ::waitpid(m_pids[i], nullptr, 0);
        m_pids[i] = spawn(m_names[i]);
    }

private:
    pid_t spawn(const QString& name)
    {
        const QString path = QDir(m_dir).filePath(name);
        if (!QFile::exists(path))
            QFile::copy(QStringLiteral(WK_IDLE), path);
        const QByteArray program = QFile::encodeName(path);
        QByteArray parent = QByteArray::number(qint64(::getpid()));
        char* argv[] = {const_cast<char*>(program.constData()), parent.data(), nullptr};
        pid_t pid = NotStarted;
        if (posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, environ) != 0)
            return NotStarted;
        return pid;
    }
    // Never a pid handed to kill() or waitpid(): -1 there means every process.
    static constexpr pid_t NotStarted = 0;
    static void stop(pid_t pid)
    {
        if (pid == NotStarted)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    QString m_dir;
    std::vector<pid_t> m_pids;
    std::vector<QString> m_names;
};

struct Desktop
{
    QTemporaryDir root;
    Processes crowd{root.path()};
    Desktop()
    {
        for (int i = 0; i < Crowd; ++i)
            crowd.start(QStringLiteral("crowd-%1").arg(i % CrowdNames, 3, 10, QChar(u'0')));
    }
};

Desktop& desktop()
{
    static Desktop d;
    return d;
}

// Notes when the alert window is first exposed: mapped, on an X server.
class ExposeWatcher : public QObject
{
public:
    qint64 exposedAt = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // The window's own state changes only after its watchers have seen
        // the event: the event's region says it is on the screen (Qt 6.4
        // marks the accessor deprecated for widgets, which paint instead).
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        if (event->type() == QEvent::Expose && exposedAt == 0 &&
            object->objectName() == QLatin1String("Form2Window") &&
            !static_cast<QExposeEvent*>(event)->region().isEmpty())
            exposedAt = monotonicNs();
        QT_WARNING_POP
        return false;
    }
};

// Starts programs with posix_spawn, as the one launcher of the program is to,
// and reaps them through a pidfd: a stand-in that shows what the monitor's
// own path costs, whatever the system's launcher costs.
class SpawnLauncher : public ProgramLauncher
{
public:
    std::optional<QString> start(const QString& commandLine, qint64* pid) override
    {
        if (pid)
            *pid = -1;
        const QStringList arguments = QProcess::splitCommand(commandLine);
        if (arguments.isEmpty())
            return QStringLiteral("the entry names no program");
        std::vector<QByteArray> bytes;
        for (const QString& argument : arguments)
            bytes.push_back(QFile::encodeName(argument));
        std::vector<char*> argv;
        for (QByteArray& b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        if (const int error = ::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ);
            error != 0)
            return QString::fromLocal8Bit(std::strerror(error));
        if (pid)
            *pid = child;
        const int fd = int(::syscall(SYS_pidfd_open, child, 0));
        if (fd >= 0) {
            auto* reaper = new QSocketNotifier(fd, QSocketNotifier::Read);
            QObject::connect(reaper, &QSocketNotifier::activated, [reaper, fd, child] {
                ::waitpid(child, nullptr, WNOHANG);
                reaper->deleteLater();
                ::close(fd);
            });
        }
        return std::nullopt;
    }
};

SpawnLauncher& spawnLauncher()
{
    static SpawnLauncher launcher;
    return launcher;
}

qint64 readClock(const QString& marker)
{
    QFile file(marker);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

// The window with one "Not Found" entry per watched process, monitoring on.
struct Watching
{
    QTemporaryDir home;
    Processes watched{home.path()};
    Processes fillers{home.path()};
    std::unique_ptr<Form1> form;
    QString markerDir;
    int count;

    Watching(int watchedCount, ProgramLauncher* launcher, const QByteArray& extraEntries = {})
        : count(watchedCount)
    {
        desktop();
        QDir(home.path()).mkpath(QStringLiteral("config"));
        QDir(home.path()).mkpath(QStringLiteral("program"));
        QDir(home.path()).mkpath(QStringLiteral("marks"));
        markerDir = home.filePath(QStringLiteral("marks"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        QByteArray list = extraEntries;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("server-%1").arg(i, 3, 10, QChar(u'0'));
            watched.start(name);
            list += QStringLiteral("%1 - Not Found  - Exact Match  - %2 %3/%1\r\n")
                        .arg(name, QStringLiteral(WK_STARTED), markerDir)
                        .toUtf8();
        }
        for (int i = count; i < WatchedOrFiller; ++i)
            fillers.start(QStringLiteral("filler-%1").arg(i % 50));
        QFile file(QDir(home.filePath(QStringLiteral("program"))).filePath(QStringLiteral("Data.txt")));
        file.open(QIODevice::WriteOnly);
        file.write(list + "\r\n\r\n");
        file.close();

        Form1::Setup setup;
        setup.programDirectory = home.filePath(QStringLiteral("program"));
        setup.listWait = {};
        setup.launcher = launcher;
        // Its alerts go into a history of its own, not the user's.
        setup.historyFile = historyFile();
        form = std::make_unique<Form1>(std::move(setup));
        form->startUp();
        form->CheckOnOff->setChecked(false);
        form->Check2->setChecked(false);
        form->Check3->setChecked(false);
        form->CheckEmail->setChecked(false);
        // The user's way: N = 5, On; the watch is armed at once.
        form->TextWhen->setText(QStringLiteral("5"));
        form->show();
        form->Opt1->click();
    }

    ~Watching()
    {
        if (Form2* alert = form->alertWindow().form())
            delete alert;
        form.reset();
    }

    QString historyFile() const { return home.filePath(QStringLiteral("state/history.log")); }

    // Off and on again, which starts every entry afresh, then the event loop
    // until every watched process has its handle and the next alert window
    // is made.
    bool armed()
    {
        form->Opt2->click();
        form->Opt1->click();
        ProcessExitWatch& watch = form->monitor().exitWatch();
        QElapsedTimer deadline;
        deadline.start();
        while (deadline.elapsed() < 100 || (watch.watchedProcesses() != count && deadline.elapsed() < 5000))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return watch.watchedProcesses() == count;
    }
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The floor: nothing but a pidfd in an epoll set, the scan the check takes
// (names only), and posix_spawn of the program, in a bare loop. One round
// runs beside each of the window's, so both see the same machine.
class Floor
{
public:
    Floor() : m_victims(m_marks.path()), m_victim(m_victims.start(QStringLiteral("server-floor"))) {}

    bool ready() const { return m_victims.allStarted(); }

    // From the kill to the program's first instruction, in milliseconds; 0
    // when a step failed.
    double round()
    {
        const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(m_victims.pid(m_victim)), 0));
        const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, pidfd, &event);
        const QString marker = m_marks.filePath(QStringLiteral("started-%1").arg(m_rounds++));
        const QByteArray program = QByteArrayLiteral(WK_STARTED);
        QByteArray markerBytes = QFile::encodeName(marker);
        char* argv[] = {const_cast<char*>(program.constData()), markerBytes.data(), nullptr};

        const qint64 killedAt = monotonicNs();
        m_victims.kill(m_victim);
        epoll_event woke{};
        ::epoll_wait(epoll, &woke, 1, 10000);
        ProcessTable processes;
        enumerateProcesses(systemProcessSource(), CommandLines::Skip, processes);
        pid_t started = 0;
        const bool spawned =
            ::posix_spawn(&started, program.constData(), nullptr, nullptr, argv, environ) == 0;

        if (spawned)
            ::waitpid(started, nullptr, 0);
        const qint64 startedAt = readClock(marker);
        ::close(epoll);
        ::close(pidfd);
        m_victims.restart(m_victim);
        return startedAt > 0 ? double(startedAt - killedAt) / 1e6 : 0;
    }

private:
    QTemporaryDir m_marks;
    Processes m_victims;
    size_t m_victim;
    int m_rounds = 0;
};

void BM_DeathToAlert(benchmark::State& state)
{
    const int count = int(state.range(0));
    ProgramLauncher* launcher = state.range(1) == 0 ? nullptr : &spawnLauncher();
    Watching w(count, launcher);
    Floor floor;
    ExposeWatcher exposes;
    qApp->installEventFilter(&exposes);
    std::vector<double> toAlert;
    std::vector<double> toStart;
    std::vector<double> floorStart;
    const QString load = loadAverage();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!desktop().crowd.allStarted() || !w.watched.allStarted() || !w.fillers.allStarted() ||
            !floor.ready()) {
            state.SkipWithError("not every idle process could be started");
            break;
        }
        if (Form2* alert = w.form->alertWindow().form())
            delete alert;
        // Every watched process runs and is watched, and the window is made.
        if (!w.armed()) {
            state.SkipWithError("not every watched process has its handle");
            break;
        }
        exposes.exposedAt = 0;
        const size_t victim = size_t(round++ % count);
        const QString marker =
            QDir(w.markerDir).filePath(QStringLiteral("server-%1").arg(int(victim), 3, 10, QChar(u'0')));
        QFile::remove(marker);
        state.ResumeTiming();

        const qint64 killedAt = monotonicNs();
        w.watched.kill(victim);
        QElapsedTimer deadline;
        deadline.start();
        while ((exposes.exposedAt == 0 || readClock(marker) == 0) && deadline.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (exposes.exposedAt == 0) {
            Form2* alert = w.form->alertWindow().form();
            std::fprintf(stderr, "round %d: alert %s, watched %d, started %lld\n", round,
                         alert ? (alert->isVisible() ? "visible" : "hidden") : "none",
                         w.form->monitor().exitWatch().watchedProcesses(), readClock(marker));
            state.SkipWithError("no alert window within 10 s");
            break;
        }
        state.SetIterationTime(double(exposes.exposedAt - killedAt) / 1e9);
        toAlert.push_back(double(exposes.exposedAt - killedAt) / 1e6);
        if (const qint64 startedAt = readClock(marker); startedAt > 0)
            toStart.push_back(double(startedAt - killedAt) / 1e6);

        state.PauseTiming();
        w.watched.restart(victim);
        if (const double ms = floor.round(); ms > 0)
            floorStart.push_back(ms);
        state.ResumeTiming();
    }
    qApp->removeEventFilter(&exposes);
    state.counters["watched"] = count;
    state.counters["alert_p50_ms"] = percentile(toAlert, 0.5);
    state.counters["alert_p99_ms"] = percentile(toAlert, 0.99);
    state.counters["alert_max_ms"] = percentile(toAlert, 1.0);
    state.counters["start_p50_ms"] = percentile(toStart, 0.5);
    state.counters["start_p99_ms"] = percentile(toStart, 0.99);
    const double floorP50 = percentile(floorStart, 0.5);
    state.counters["floor_p50_ms"] = floorP50;
    state.counters["floor_p99_ms"] = percentile(floorStart, 0.99);
    // Within 1.3 times the floor for the program; within 20 ms of it (and
    // 100 ms at the 99th percentile) for the window.
    state.counters["start_x_floor"] = floorP50 > 0 ? percentile(toStart, 0.5) / floorP50 : 0;
    state.counters["alert_minus_floor_ms"] = percentile(toAlert, 0.5) - floorP50;
    state.counters["alert_p99_minus_floor_p99_ms"] = percentile(toAlert, 0.99) - percentile(floorStart, 0.99);
    std::fprintf(stderr, "%d watched, launcher %d: load average %s before, %s after\n", count,
                 int(state.range(1)), qPrintable(load), qPrintable(loadAverage()));
}

double cpuMsOfSelf()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int seconds(const char* variable, int otherwise)
{
    return qEnvironmentVariableIsSet(variable) ? qEnvironmentVariableIntValue(variable) : otherwise;
}

// The window's CPU time while nothing happens, in milliseconds per minute.
void BM_IdleCpu(benchmark::State& state)
{
    const int count = int(state.range(0));
    Watching w(count, nullptr);
    const int idle = seconds("WK_IDLE_SECONDS", 60);
    double cpuMs = 0;
    if (!desktop().crowd.allStarted() || !w.watched.allStarted() || !w.fillers.allStarted())
        state.SkipWithError("not every idle process could be started");
    for (auto _ : state) {
        const double before = cpuMsOfSelf();
        QEventLoop loop;
        QTimer::singleShot(std::chrono::seconds(idle), &loop, &QEventLoop::quit);
        loop.exec();
        cpuMs = cpuMsOfSelf() - before;
    }
    state.counters["watched"] = count;
    state.counters["handles"] = w.form->monitor().exitWatch().watchedProcesses();
    state.counters["seconds"] = idle;
    state.counters["cpu_ms"] = cpuMs;
}

// The window's CPU time over a minute in which an entry's program ends as
// soon as it is up (a copy of sleep under the entry's name, for 50 ms), and
// how often it was started.
void BM_CrashLoopCpu(benchmark::State& state)
{
    ProgramLauncher* launcher = state.range(0) == 0 ? nullptr : &spawnLauncher();
    QTemporaryDir dir;
    const QString crasher = dir.filePath(QStringLiteral("crasher"));
    QFile::copy(QStringLiteral("/bin/sleep"), crasher);
    const QByteArray entry =
        QStringLiteral("crasher - Not Found  - Exact Match  - \"%1\" 0.05\r\n").arg(crasher).toUtf8();
    Watching w(1, launcher, entry);
    const int span = seconds("WK_CRASH_SECONDS", 60);
    double cpuMs = 0;
    int starts = 0;
    for (auto _ : state) {
        // A check now finds the entry's process missing and starts the loop.
        const double before = cpuMsOfSelf();
        w.form->TextWhen->setText(QStringLiteral("1"));
        w.form->Opt2->click();
        w.form->Opt1->click();
        w.form->TextWhen->setText(QStringLiteral("5"));
        QEventLoop loop;
        QTimer::singleShot(std::chrono::seconds(span), &loop, &QEventLoop::quit);
        loop.exec();
        cpuMs = cpuMsOfSelf() - before;
    }
    QFile history(w.historyFile());
    if (history.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : history.readAll().split('\n'))
            starts += line.contains(" Started ") && line.contains("crasher") ? 1 : 0;
    }
    state.counters["seconds"] = span;
    state.counters["cpu_ms"] = cpuMs;
    state.counters["cpu_percent"] = cpuMs / (10.0 * span);
    state.counters["starts"] = starts;
}

} // namespace

BENCHMARK(BM_DeathToAlert)
    ->ArgsProduct({{1, 100, 500}, {0, 1}})
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpu)->Arg(0)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CrashLoopCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
