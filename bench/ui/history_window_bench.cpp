// The History window over a long history, beside the same window over an
// empty one (the floor): time until it is shown and drawn, memory then, and
// the time the program takes to end on SIGTERM with it open. Each figure comes
// from a child process of its own, so one run's memory is not the next's.
//
//   history_window_bench [LINES]     (default 1,000,000; offscreen by default)
#include "base/Clock.h"
#include "desktop/HistoryFileWriter.h"
#include "desktop/HistoryLog.h"
#include "ui/HistoryWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

using namespace wardkeep;

namespace {

int g_signalPipe[2];

void onTerm(int)
{
    const char c = 1;
    [[maybe_unused]] const auto ignored = ::write(g_signalPipe[1], &c, 1);
}

qint64 rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The child: opens the window on PATH's history, says when it is drawn and
// how much memory it holds, and ends on SIGTERM as sentrel does: the event
// loop returns and everything is taken down.
int child(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe);
    std::signal(SIGTERM, onTerm);
    QSocketNotifier term(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&term, &QSocketNotifier::activated, &app, &QApplication::quit);

    const qint64 before = rssKiB();
    QElapsedTimer shown;
    shown.start();
    HistoryLog log(QString::fromLocal8Bit(argv[2]), systemClock());
    auto* window = new HistoryWindow(log);
    window->show();
    // Drawn once: grab() paints it as the screen would.
    window->grab();
    const qint64 took = shown.nsecsElapsed();
    std::printf("shown %lld ns, rss %lld KiB (before the window %lld KiB), rows %d\n", took, rssKiB(), before,
                window->list()->model()->rowCount());
    std::fflush(stdout);
    const int status = app.exec();
    delete window;
    return status;
}

struct Figures
{
    double shownMs = 0;
    qint64 rss = 0;
    double endMs = 0;
};

Figures measure(const QString& self, const QString& path)
{
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(self, {QStringLiteral("--child"), path});
    run.waitForReadyRead(60000);
    const QByteArray line = run.readLine();
    std::printf("  %s", line.constData());
    Figures f;
    const QList<QByteArray> words = line.split(' ');
    if (words.size() > 4) {
        f.shownMs = words[1].toDouble() / 1e6;
        f.rss = words[4].toLongLong();
    }
    QElapsedTimer ending;
    ending.start();
    run.terminate();
    run.waitForFinished(60000);
    f.endMs = double(ending.nsecsElapsed()) / 1e6;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv);
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QCoreApplication app(argc, argv);
    const long lines = argc >= 2 ? std::atol(argv[1]) : 1000000;
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty/history.log"));
    QDir().mkpath(dir.filePath(QStringLiteral("empty")));
    const QString full = dir.filePath(QStringLiteral("full/history.log"));
    QDir().mkpath(dir.filePath(QStringLiteral("full")));
    {
        // Most of it in the older file, the rest in the newer, as after a turnover.
        QFile older(HistoryFileWriter::rotatedPath(full));
        QFile newer(full);
        older.open(QIODevice::WriteOnly);
        newer.open(QIODevice::WriteOnly);
        QByteArray chunk;
        for (long i = 0; i < lines; ++i) {
            chunk += "2026-12-18T09:14:03+01:00 nginx was not found  at 18/12/2026 09:14:03 record ";
            chunk += QByteArray::number(qlonglong(i));
            chunk += '\n';
            if (chunk.size() > (1 << 20) || i + 1 == lines) {
                (i < lines * 9 / 10 ? older : newer).write(chunk);
                chunk.clear();
            }
        }
    }
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("History window, %ld lines, platform %s, load %.2f %.2f %.2f\n", lines,
                qgetenv("QT_QPA_PLATFORM").constData(), load[0], load[1], load[2]);
    const QString self = QCoreApplication::applicationFilePath();
    constexpr int Rounds = 5;
    QList<Figures> floor, history;
    for (int round = 0; round < Rounds; ++round) {
        floor.append(measure(self, empty));
        history.append(measure(self, full));
    }
    const auto median = [](QList<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const auto column = [&](const QList<Figures>& f, auto pick) {
        QList<double> v;
        for (const Figures& each : f)
            v.append(double(pick(each)));
        return median(v);
    };
    std::printf("%-28s %12s %12s %8s\n", "median of 5", "empty", "history", "ratio");
    const auto row = [&](const char* what, auto pick) {
        const double a = column(floor, pick);
        const double b = column(history, pick);
        std::printf("%-28s %12.1f %12.1f %8.2f\n", what, a, b, a > 0 ? b / a : 0.0);
    };
    row("shown and drawn (ms)", [](const Figures& f) { return f.shownMs; });
    row("VmRSS when shown (KiB)", [](const Figures& f) { return double(f.rss); });
    row("end on SIGTERM (ms)", [](const Figures& f) { return f.endMs; });
    ::getloadavg(load, 3);
    std::printf("load after %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
