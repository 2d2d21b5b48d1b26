#pragma once

#include <QObject>

// The display platform sentrel asks Qt for, from the session's variables: X
// where there is one, Wayland where there is not, and the user's own choice
// over either.
class DisplayPlatformTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void usersChoiceStandsOverDisplay_data();
    void usersChoiceStandsOverDisplay();
};
