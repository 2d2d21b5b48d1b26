#pragma once

#include <QObject>

// Whether a keyring is there, asked at a start where no password is
// remembered: on buses of the test's own, against what the session holds.
class SecretStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void probeAsksTheBusAlone_data();
    void probeAsksTheBusAlone();
};
