#include "notify/MailSender.h"
#include "tests/notify/MailTestSupport.h"

#include <QCoreApplication>
#include <QTimer>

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
