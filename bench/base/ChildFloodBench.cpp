// What a child that floods its standard error costs the window's thread: the
// child writes long lines as fast as it can for a few seconds while a 10 ms
// timer ticks on the thread that watches it. Prints this process's CPU time
// as a share of the wall time and the largest delay of the timer, beside the
// floor of the same child writing to /dev/null, which costs us nothing.
// Prints the figures; asserts none.
//
// Run by hand: build/bench/base/bench_child_flood [seconds]

#include "base/ChildProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

using namespace wardkeep;

namespace {

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void measure(const char* what, const QString& script)
{
    ChildProcess child;
    ChildProcess::Options options;
    options.readErrors = true;
    int ticks = 0;
    qint64 previous = 0;
    qint64 worstNs = 0;
    QElapsedTimer clock;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (ticks++ > 0)
            worstNs = std::max(worstNs, now - previous - 10'000'000);
        previous = now;
    });
    QEventLoop loop;
    QObject::connect(&child, &ChildProcess::ended, &loop, &QEventLoop::quit);
    const double cpuBefore = cpuSeconds();
    clock.start();
    timer.start();
    if (child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, options))
        std::exit(1);
    loop.exec();
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("%-36s %6.2f s wall, %6.3f s CPU (%5.1f %%), %5d ticks, largest delay %6.2f ms\n", what, wall,
                cpu, 100.0 * cpu / wall, ticks, double(worstNs) / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("3");
    const QString flood = QStringLiteral("line=$(printf '%0900d' 0); timeout %1 yes \"$line\"").arg(seconds);
    measure("floor: child floods /dev/null", flood + QStringLiteral(" > /dev/null"));
    measure("child floods its standard error", flood + QStringLiteral(" >&2"));
    return 0;
}
