// One whole checking tick of the main window (the snapshot, the check pass
// over 1,000 entries, and the alert up to the alert window) beside the
// snapshot alone, on a desktop with about 2,000 running processes. The
// benchmark starts those processes itself: copies of sleep under a few
// hundred names, so the pass compares against varied names.
#include "engine/ProcessSnapshot.h"
#include "engine/ProcessSource.h"
#include "monitor/Monitor.h"
#include "notify/AlertWindow.h"
#include "ui/Form1.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace wardkeep;

namespace {

constexpr int Sleepers = 2000;
constexpr int DistinctNames = 400;
constexpr int Entries = 1000;

class Sleepers_
{
public:
    explicit Sleepers_(const QString& dir)
    {
        for (int i = 0; i < Sleepers; ++i) {
            const QString name =
                i == 0 ? QStringLiteral("zzzz-sleeper")
                       : QStringLiteral("sleeper-%1").arg(i % DistinctNames, 3, 10, QChar(u'0'));
            const QString path = QDir(dir).filePath(name);
            if (!QFile::exists(path))
                QFile::copy(QStringLiteral("/bin/sleep"), path);
            const QByteArray program = QFile::encodeName(path);
            char seconds[] = "3600";
            char* argv[] = {const_cast<char*>(program.constData()), seconds, nullptr};
            pid_t pid = 0;
            if (posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, environ) == 0)
                m_pids.push_back(pid);
        }
    }
    ~Sleepers_()
    {
        for (pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }
    std::size_t count() const { return m_pids.size(); }

private:
    std::vector<pid_t> m_pids;
};

struct Desktop
{
    QTemporaryDir root;
    Sleepers_ sleepers{root.path()};
};

Desktop& desktop()
{
    static Desktop d;
    return d;
}

void BM_Snapshot(benchmark::State& state)
{
    desktop();
    QStringList names;
    for (auto _ : state) {
        enumerateProcesses(systemProcessSource(), names);
        benchmark::DoNotOptimize(names);
    }
    state.counters["processes"] = double(names.size());
}

void BM_CheckingTick(benchmark::State& state)
{
    Desktop& d = desktop();
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("config"));
    QDir(home.path()).mkpath(QStringLiteral("program"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));

    // Only the last entry holds, so the pass examines every one, then raises
    // the alert and shows it.
    QByteArray list;
    for (int i = 0; i < Entries - 1; ++i) {
        list += QStringLiteral("absent-%1%2 - Found  - %3 \r\n")
                    .arg(i, 4, 10, QChar(u'0'))
                    .arg(i % 2 ? QStringLiteral(".bin") : QString())
                    .arg(i % 2 ? QStringLiteral("Exact Match") : QStringLiteral("Contains"))
                    .toUtf8();
    }
    list += "zzzz-sleeper - Found  - Exact Match \r\n\r\n\r\n";
    QFile file(QDir(home.filePath(QStringLiteral("program"))).filePath(QStringLiteral("Data.txt")));
    file.open(QIODevice::WriteOnly);
    file.write(list);
    file.close();

    Form1::Setup setup;
    setup.programDirectory = home.filePath(QStringLiteral("program"));
    setup.listWait = {};
    // Its alerts go into a history of its own, not the user's.
    setup.historyFile = home.filePath(QStringLiteral("state/history.log"));
    Form1 form(std::move(setup));
    form.startUp();
    form.CheckOnOff->setChecked(false);
    form.TextWhen->setText(QStringLiteral("1"));
    form.show();

    for (auto _ : state) {
        form.monitor().tick();
        if (!form.monitor().alertRaised())
            state.SkipWithError("the last entry should have raised the alert");
    }
    state.counters["entries"] = double(form.watchList().count());
    state.counters["sleepers"] = double(d.sleepers.count());
    if (Form2* alert = form.alertWindow().form())
        delete alert;
}

} // namespace

BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckingTick)->Unit(benchmark::kMillisecond);
