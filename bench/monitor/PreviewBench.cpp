// What one keystroke in the process-name box costs the window while the
// process column previews the entry: the marking of List2 and the count above
// it, then the repaint, among about 2,000 processes with realistic command
// lines (interpreter, script path, a few arguments, 50 to 300 bytes, in mixed
// case as real ones are: ServiceCommandLine.h) that the benchmark starts itself. A frame at 60 Hz is 16.7 ms;
// the figure to read is the median wall time per keystroke.
#include "ui/Form1.h"
#include "engine/ProcessSnapshot.h"
#include "engine/ProcessSource.h"
#include "bench/common/ServiceCommandLine.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <csignal>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace wardkeep;

namespace {

constexpr int Crowd = 2000;

// Idle processes under interpreters' names (hard links to one idle program,
// so each exe link carries its name) with the command lines of scripts and
// services. Each ends with the benchmark, even one that is killed.
class Services
{
public:
    Services()
    {
        const QString idle = m_dir.filePath(QStringLiteral("idle"));
        if (!QFile::copy(QStringLiteral(WK_IDLE), idle))
            return;
        static const char* const Interpreters[] = {"python3.11", "node", "java", "bash", "perl", "ruby"};
        std::vector<std::string> programs;
        for (const char* name : Interpreters) {
            const std::string path =
                QFile::encodeName(m_dir.filePath(QString::fromLatin1(name))).toStdString();
            if (::link(QFile::encodeName(idle).constData(), path.c_str()) != 0)
                return;
            programs.push_back(path);
        }
        std::mt19937 random(20261218);
        const std::string parent = "WK_IDLE_PARENT=" + std::to_string(::getpid());
        std::vector<char*> environment{const_cast<char*>(parent.c_str())};
        for (char** variable = environ; *variable != nullptr; ++variable)
            environment.push_back(*variable);
        environment.push_back(nullptr);
        for (int i = 0; i < Crowd; ++i) {
            const std::string& program = programs[std::size_t(i) % programs.size()];
            std::vector<std::string> line =
                bench::serviceCommandLine(random, program, bench::scriptName(random));
            std::vector<char*> argv;
            for (std::string& argument : line)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            pid_t pid = 0;
            if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environment.data()) == 0)
                m_pids.push_back(pid);
        }
    }
    ~Services()
    {
        for (pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }
    std::size_t count() const { return m_pids.size(); }

private:
    QTemporaryDir m_dir;
    std::vector<pid_t> m_pids;
};

Services& services()
{
    static Services s;
    return s;
}

// Two texts typed in turn, so every keystroke changes the marks: some rows
// each (typical names), or every row on and off (the worst case).
struct Typing
{
    const char* name;
    QRadioButton* Form1::*option;
    const char* first;
    const char* second;
};

const Typing Typings[] = {
    {"exact", &Form1::OptionExactMatch, "node", "nod"},
    {"partial", &Form1::OptionContains, "pyth", "python"},
    {"command line", &Form1::OptionCommandLine, "_server.py", "-worker.rb"},
    {"command line, every row flips", &Form1::OptionCommandLine, "/", "/@"},
};

void BM_PreviewKeystroke(benchmark::State& state)
{
    const Typing& typing = Typings[state.range(0)];
    state.SetLabel(typing.name);
    if (services().count() < Crowd) {
        state.SkipWithError("could not start the processes");
        return;
    }
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("config"));
    QDir(home.path()).mkpath(QStringLiteral("program"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    Form1::Setup setup;
    setup.programDirectory = home.filePath(QStringLiteral("program"));
    setup.listWait = {};
    Form1 form(std::move(setup));
    form.startUp();
    form.show();
    form.Command10->click();
    (form.*typing.option)->click();
    form.Command11->click();
    QApplication::processEvents();

    const QString texts[] = {QString::fromUtf8(typing.first), QString::fromUtf8(typing.second)};
    int turn = 0;
    for (auto _ : state) {
        form.TextUrls->setText(texts[turn]);
        // The repaint the marks ask for is part of the keystroke's cost.
        QApplication::processEvents();
        turn ^= 1;
    }
    const auto marked = [&form] {
        int rows = 0;
        for (int i = 0; i < form.List2->count(); ++i)
            rows += form.List2->item(i)->data(Qt::BackgroundRole).isValid() ? 1 : 0;
        return double(rows);
    };
    state.counters["rows"] = double(form.List2->count());
    form.TextUrls->setText(texts[0]);
    state.counters["marked1"] = marked();
    form.TextUrls->setText(texts[1]);
    state.counters["marked2"] = marked();
}

} // namespace

BENCHMARK(BM_PreviewKeystroke)->DenseRange(0, int(std::size(Typings)) - 1)->Unit(benchmark::kMillisecond);
