#pragma once

#include <QObject>

// The bounded greeting of the session bus, against a real dbus-daemon and a
// socket that accepts and never answers, as a hung daemon does.
class SessionBusProbeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersForEachAddressForm_data();
    void answersForEachAddressForm();
};
