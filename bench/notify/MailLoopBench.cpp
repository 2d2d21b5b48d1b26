// How long the window thread's event loop can stall while a mail is sent:
// each send waits out a server that never answers, and a 10 ms timer on the
// calling thread records how late it fires. Prints the figures; asserts none.

#include "tests/notify/MailPeers.h"
#include "notify/MailSender.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

constexpr auto TickInterval = 10ms;

struct Lateness
{
    int ticks = 0;
    qint64 worstNs = 0;
};

// Runs work while a precise 10 ms timer ticks, and returns how far the
// largest gap between two ticks exceeded the interval.
template <typename Work> Lateness measure(Work work)
{
    Lateness lateness;
    QElapsedTimer clock;
    qint64 previous = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(TickInterval);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lateness.ticks++ > 0)
            lateness.worstNs = std::max(lateness.worstNs, now - previous - qint64(TickInterval / 1ns));
        previous = now;
    });
    clock.start();
    timer.start();
    work();
    timer.stop();
    return lateness;
}

void report(const char* what, const Lateness& l)
{
    std::printf("%-44s %5d ticks, largest event-loop delay %7.2f ms\n", what, l.ticks,
                double(l.worstNs) / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int sends = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    SilentServer silent;
    if (silent.port() == 0) {
        std::fprintf(stderr, "no port to listen on\n");
        return 1;
    }

    report("idle local event loop, 2 s", measure([] {
               QEventLoop loop;
               QTimer::singleShot(2s, &loop, &QEventLoop::quit);
               loop.exec();
           }));

    wardkeep::MailFields fields;
    fields.to = QStringLiteral("ops@example.test");
    fields.from = QStringLiteral("alerts@wardkeep.test");
    fields.smtp = QStringLiteral("127.0.0.1:%1").arg(silent.port());
    wardkeep::MailSettings settings;
    settings.connectTimeout = 2s;
    Lateness total;
    for (int i = 0; i < sends; ++i) {
        const Lateness l = measure([&] {
            const std::optional<QString> failure = wardkeep::sendMail(fields, settings);
            if (!failure || !failure->contains(QLatin1String("did not answer")))
                std::fprintf(stderr, "unexpected outcome: %s\n", failure ? qPrintable(*failure) : "sent");
        });
        total.ticks += l.ticks;
        total.worstNs = std::max(total.worstNs, l.worstNs);
    }
    char what[64];
    std::snprintf(what, sizeof what, "sendMail to a silent server, %d x 2 s", sends);
    report(what, total);

    // What the window does at an alert: mails started and not waited for, an
    // alert's and an all-clear's out at once, the loop running on its own.
    const Lateness both = measure([&] {
        QEventLoop loop;
        int outstanding = sends * 2;
        wardkeep::MailSender sender;
        for (int i = 0; i < sends * 2; ++i)
            sender.send(fields, settings, [&](const std::optional<QString>& failure) {
                if (!failure || !failure->contains(QLatin1String("did not answer")))
                    std::fprintf(stderr, "unexpected outcome: %s\n", failure ? qPrintable(*failure) : "sent");
                if (--outstanding == 0)
                    loop.quit();
            });
        loop.exec();
    });
    std::snprintf(what, sizeof what, "MailSender, %d at once to a silent server", sends * 2);
    report(what, both);
    std::printf("target: under 50 ms\n");
    return 0;
}
