#pragma once

#include <QObject>

// Where the per-user lock goes and what counts as holding it: a runtime
// folder anyone else could have made or entered is passed over, and a lock
// path that is no regular file of ours is no lock at all.
class InstanceLockTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lockGoesWhereNoOneElseCanPlantIt_data();
    void lockGoesWhereNoOneElseCanPlantIt();
    void plantedLockPathIsNoLock_data();
    void plantedLockPathIsNoLock();
    void lockHeldByAnotherProcessNamesItsHolder();
};
