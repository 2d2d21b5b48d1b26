#include "notify/MailSender.h"
#include "tests/notify/MailTestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <array>

#include <gtest/gtest.h>

using namespace wardkeep;
using namespace std::chrono_literals;

// All three wait on a server that never answers, the case where a window
// that blocked would freeze for the whole time-out.

TEST(MailWait, CallingThreadsTimersKeepFiringDuringTheWait)
{
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10ms);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    MailSettings settings = testSettings(0);
    settings.connectTimeout = 1500ms;
    const std::optional<QString> result = sendMail(testFields(silent.port(), false, false), settings);
    timer.stop();
    expectFailure(result, "did not answer within");
    // About 150 ticks fit into the wait; a blocked thread would see none.
    EXPECT_GE(ticks, 20);
}

TEST(MailWait, DestroyedContextEndsTheWaitAndStopsTheTransfer)
{
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    auto* window = new QObject;
    QTimer::singleShot(100ms, [window] { delete window; });
    MailSettings settings = testSettings(0);
    settings.connectTimeout = 20s;
    expectFailure(sendMail(testFields(silent.port(), false, false), settings, window),
                  "The mail was not sent: sending through 127.0.0.1:");
}

TEST(MailWait, QuittingTheApplicationEndsTheWaitAndStopsTheTransfer)
{
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    // What quit() comes down to once the window's main loop gets it.
    QTimer::singleShot(100ms, [] { QCoreApplication::exit(0); });
    MailSettings settings = testSettings(0);
    settings.connectTimeout = 20s;
    expectFailure(sendMail(testFields(silent.port(), false, false), settings),
                  "was stopped before it finished");

    // exit() leaves every later event loop of this thread returning at once;
    // a full run of the application's own loop clears that for the tests
    // that follow.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// The window's own way: mails started and not waited for.

TEST(MailWait, MailsOutAtOnceAreEachToldOnceWhileTheLoopRuns)
{
    SmtpPeer peer(SmtpPeer::Mode::Plain);
    ASSERT_NE(peer.port(), 0) << peer.startupError().toStdString();
    SilentServer silent;
    ClosedPort closed;
    MailSettings settings = testSettings(0);
    settings.connectTimeout = 1500ms;
    MailSender sender;
    // A slow one first: the quick ones behind it are not held up by it.
    const std::array<int, 4> ports{silent.port(), peer.port(), closed.port(), peer.port()};
    std::array<int, 4> told{};
    std::array<std::optional<QString>, 4> failures;
    QList<int> order;
    for (int i = 0; i < int(ports.size()); ++i) {
        MailFields fields = testFields(ports[i], false, false);
        fields.subject = QStringLiteral("mail %1").arg(i);
        sender.send(fields, settings, [&, i](const std::optional<QString>& failure) {
            ++told[i];
            failures[i] = failure;
            order.append(i);
        });
    }
    // Nothing is told inside send(): the caller's own work comes first.
    EXPECT_TRUE(order.isEmpty());
    EXPECT_EQ(sender.pending(), 4);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (sender.pending() == 0)
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(20s, &loop, &QEventLoop::quit);
    loop.exec();
    // Anything told twice would come now.
    QTimer::singleShot(200ms, &loop, &QEventLoop::quit);
    loop.exec();

    EXPECT_EQ(told, (std::array<int, 4>{1, 1, 1, 1}));
    EXPECT_EQ(order.last(), 0);
    EXPECT_FALSE(failures[1]);
    EXPECT_FALSE(failures[3]);
    expectFailure(failures[2], "refused the connection");
    expectFailure(failures[0], "did not answer within");
    EXPECT_EQ(peer.recordCount(), 2);
}

TEST(MailWait, ASenderGoneWithMailsOutStopsThemAndTellsNoOne)
{
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    MailSettings settings = testSettings(0);
    settings.connectTimeout = 20s;
    int told = 0;
    {
        MailSender sender;
        sender.send(testFields(silent.port(), false, false), settings,
                    [&](const std::optional<QString>&) { ++told; });
        // One that cannot go out at all is told through the loop as well.
        MailFields nowhere = testFields(silent.port(), false, false);
        nowhere.to.clear();
        sender.send(nowhere, settings, [&](const std::optional<QString>& failure) {
            ++told;
            expectFailure(failure, "To box");
        });
        EXPECT_EQ(told, 0);
        QEventLoop loop;
        QTimer::singleShot(100ms, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_EQ(told, 1);
        EXPECT_EQ(sender.pending(), 1);
    }
    QEventLoop loop;
    QTimer::singleShot(200ms, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(told, 1);
}
