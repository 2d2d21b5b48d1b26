#pragma once

#include <QObject>

// "Remember": the mail password in a real desktop keyring (gnome-keyring on
// the private session bus that dbus-run-session gives the test), and the
// window without one. Each function runs in a process of its own: GIO keeps
// its first session-bus connection for the whole process.
class KeyringTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void rememberedPasswordMailsTheAlertAfterARestart();
    void withoutAKeyringTheBoxIsDisabledAndNothingWaits_data();
    void withoutAKeyringTheBoxIsDisabledAndNothingWaits();
};
