/*
 * Checks the platform name displayPlatform() gives for combinations of three environment
 * variables. Qt Test fills the table from the _data function, then runs the test body once per
 * row. An empty result is expected when the user has already chosen, or when there is no display.
 */
#include "tests/desktop/DisplayPlatformTest.h"

#include "desktop/DisplayPlatform.h"
#include "tests/support/ScopedEnvironment.h"

#include <QTest>

using namespace wardkeep;

void DisplayPlatformTest::usersChoiceStandsOverDisplay_data()
{
    // A null value: the variable is not set at all.
    QTest::addColumn<QByteArray>("qpa");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<QByteArray>("chosen");
    const QByteArray unset;
    QTest::newRow("X only") << unset << QByteArray(":0") << unset << QByteArray("xcb");
    QTest::newRow("Wayland with XWayland")
        << unset << QByteArray(":0") << QByteArray("wayland-0") << QByteArray("xcb");
    QTest::newRow("Wayland without X") << unset << unset << QByteArray("wayland-0") << QByteArray("wayland");
    QTest::newRow("no display at all") << unset << unset << unset << QByteArray();
    QTest::newRow("empty choice counts as none")
        << QByteArray("") << QByteArray(":0") << unset << QByteArray("xcb");
    // DISPLAY alone would give "xcb", as in the first row; a choice that is not empty turns that
    // into an empty result.
    QTest::newRow("user's offscreen, X there")
        << QByteArray("offscreen") << QByteArray(":0") << unset << QByteArray();
    QTest::newRow("user's wayland, XWayland there")
        << QByteArray("wayland") << QByteArray(":0") << QByteArray("wayland-0") << QByteArray();
    QTest::newRow("user's xcb, Wayland only")
        << QByteArray("xcb") << unset << QByteArray("wayland-0") << QByteArray();
}

void DisplayPlatformTest::usersChoiceStandsOverDisplay()
{
    QFETCH(QByteArray, qpa);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, wayland);
    QFETCH(QByteArray, chosen);
    // Must come before the call, since displayPlatform() takes no arguments and the row reaches it
    // only through the environment.
    const ScopedEnvironment session{
        {"QT_QPA_PLATFORM", qpa}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", wayland}};
    QCOMPARE(displayPlatform(), chosen);
}
