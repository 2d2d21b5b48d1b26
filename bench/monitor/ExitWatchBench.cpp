// From a watched process's death to the alert window, and to the start of
// the entry's program, with 1, 100 and 500 watched processes among about
// 2,000; and the window's own CPU time while it watches 500 processes and
// nothing happens, beside the same with none watched.
//
// Each watched process is a "Not Found" entry of its own with "Minutes to
// Wait" at 5, so only the watch can bring its check before minutes pass.
// Every round: all watched processes run, a check takes their handles, one
// of them is killed, and the times are taken from just before the kill to
// the alert window's Show event and to the first instruction of the
// entry's program (wk_started, which writes down its clock).
#include "engine/ProcessExitWatch.h"
#include "monitor/Monitor.h"
#include "notify/AlertWindow.h"
#include "ui/Form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <spawn.h>
#include <sys/resource.h>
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

// Notes when the alert window is shown.
class ShowWatcher : public QObject
{
public:
    qint64 shownAt = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show && object->objectName() == QLatin1String("Form2") && shownAt == 0)
            shownAt = monotonicNs();
        return false;
    }
};

// The window with one "Not Found" entry per watched process, monitoring on.
struct Watching
{
    QTemporaryDir home;
    Processes watched{home.path()};
    Processes fillers{home.path()};
    std::unique_ptr<Form1> form;
    QString markerDir;
    int count;

    explicit Watching(int watchedCount) : count(watchedCount)
    {
        desktop();
        QDir(home.path()).mkpath(QStringLiteral("config"));
        QDir(home.path()).mkpath(QStringLiteral("program"));
        QDir(home.path()).mkpath(QStringLiteral("marks"));
        markerDir = home.filePath(QStringLiteral("marks"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        QByteArray list;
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
        // Its alerts go into a history of its own, not the user's.
        setup.historyFile = home.filePath(QStringLiteral("state/history.log"));
        form = std::make_unique<Form1>(std::move(setup));
        form->startUp();
        form->CheckOnOff->setChecked(false);
        form->Check2->setChecked(false);
        form->Check3->setChecked(false);
        form->CheckEmail->setChecked(false);
        // On, with N = 1 so that On's own tick checks and takes the handles,
        // then N = 5: only the watch can bring a check before minutes pass.
        form->TextWhen->setText(QStringLiteral("1"));
        form->show();
        form->Opt1->click();
        form->TextWhen->setText(QStringLiteral("5"));
    }

    ~Watching()
    {
        if (Form2* alert = form->alertWindow().form())
            delete alert;
        form.reset();
    }

    // Whether, after a check now if need be, every watched process has its
    // handle. A process that started in the clock tick of the check's own
    // start may not be the one seen and is taken as ended, and the check that
    // follows at once takes it: the event loop runs until then.
    bool armed()
    {
        ProcessExitWatch& watch = form->monitor().exitWatch();
        if (watch.watchedProcesses() == count)
            return true;
        // Every watched process runs: the pass starts nothing and raises no alert.
        form->CheckRun();
        QElapsedTimer deadline;
        deadline.start();
        while (watch.watchedProcesses() != count && deadline.elapsed() < 5000)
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

void BM_DeathToAlert(benchmark::State& state)
{
    const int count = int(state.range(0));
    Watching w(count);
    ShowWatcher shows;
    qApp->installEventFilter(&shows);
    std::vector<double> toAlert;
    std::vector<double> toStart;
    int round = 0;
    for (auto _ : state) {
        if (!desktop().crowd.allStarted() || !w.watched.allStarted() || !w.fillers.allStarted()) {
            state.SkipWithError("not every idle process could be started");
            break;
        }
        // Every watched process runs, and a check has taken their handles.
        if (!w.armed()) {
            state.SkipWithError("the check did not take a handle for every watched process");
            break;
        }
        if (Form2* alert = w.form->alertWindow().form())
            delete alert;
        shows.shownAt = 0;
        const size_t victim = size_t(round++ % count);
        const QString marker =
            QDir(w.markerDir).filePath(QStringLiteral("server-%1").arg(int(victim), 3, 10, QChar(u'0')));
        QFile::remove(marker);

        const qint64 killedAt = monotonicNs();
        w.watched.kill(victim);
        QElapsedTimer deadline;
        deadline.start();
        while ((shows.shownAt == 0 || !QFile::exists(marker)) && deadline.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (shows.shownAt == 0) {
            state.SkipWithError("no alert within 10 s");
            break;
        }
        state.SetIterationTime(double(shows.shownAt - killedAt) / 1e9);
        toAlert.push_back(double(shows.shownAt - killedAt) / 1e6);
        // The program's first clock reading, put in place whole.
        qint64 startedAt = 0;
        while (deadline.elapsed() < 10000) {
            QFile file(marker);
            if (file.open(QIODevice::ReadOnly)) {
                startedAt = file.readAll().trimmed().toLongLong();
                if (startedAt > 0)
                    break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (startedAt > 0)
            toStart.push_back(double(startedAt - killedAt) / 1e6);

        state.PauseTiming();
        w.watched.restart(victim);
        state.ResumeTiming();
    }
    qApp->removeEventFilter(&shows);
    state.counters["watched"] = count;
    state.counters["alert_p50_ms"] = percentile(toAlert, 0.5);
    state.counters["alert_p99_ms"] = percentile(toAlert, 0.99);
    state.counters["alert_max_ms"] = percentile(toAlert, 1.0);
    state.counters["start_p50_ms"] = percentile(toStart, 0.5);
    state.counters["start_p99_ms"] = percentile(toStart, 0.99);
}

// The window's CPU time while nothing happens, in milliseconds per minute.
void BM_IdleCpu(benchmark::State& state)
{
    const int count = int(state.range(0));
    Watching w(count);
    const int seconds =
        qEnvironmentVariableIsSet("WK_IDLE_SECONDS") ? qEnvironmentVariableIntValue("WK_IDLE_SECONDS") : 60;
    double cpuMs = 0;
    if (!desktop().crowd.allStarted() || !w.watched.allStarted() || !w.fillers.allStarted())
        state.SkipWithError("not every idle process could be started");
    for (auto _ : state) {
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        QEventLoop loop;
        QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
        loop.exec();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
        cpuMs = ms(after.ru_utime) - ms(before.ru_utime) + ms(after.ru_stime) - ms(before.ru_stime);
    }
    state.counters["watched"] = count;
    state.counters["handles"] = w.form->monitor().exitWatch().watchedProcesses();
    state.counters["seconds"] = seconds;
    state.counters["cpu_ms"] = cpuMs;
}

} // namespace

BENCHMARK(BM_DeathToAlert)
    ->Arg(1)
    ->Arg(100)
    ->Arg(500)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpu)->Arg(0)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond);
