#pragma once

#include <QObject>

// The bounded walk through a session bus connection: against a real
// dbus-daemon for each form of address, and against a fake bus that stalls,
// hangs up or goes wrong at each step of the connection in turn.
class SessionBusProbeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersForEachAddressForm_data();
    void answersForEachAddressForm();
    void misbehavingBusIsToldApart_data();
    void misbehavingBusIsToldApart();
};
