#pragma once

#include <QByteArray>
#include <QString>

namespace wardkeep {

// An exclusive lock that the writers of one folder's files take turns on,
// held for the object's lifetime. It is a lock file of ours, named after the
// folder's real path, in a folder only we may write ($XDG_RUNTIME_DIR, else
// our state folder): a lock on the folder itself could be held by anyone who
// may open it, and keep every save waiting. No file is added beside the
// user's. The kernel drops it when the holder dies, so a crashed writer never
// leaves the others locked out. Nothing here waits: the caller tries again as
// its own loop allows.
class DirectoryLock
{
public:
    // Tries the lock once.
    explicit DirectoryLock(const QByteArray& directory);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    // Tries once more while busy(); true once held().
    bool tryAgain();

    // True when the holder may go on: the lock is held, or no lock can be had
    // at all (no private folder, a file system without locks), where writers
    // go on unlocked, as they always did, rather than never save.
    bool held() const { return m_held || m_unsupported; }
    // Another writer holds it just now.
    bool busy() const { return m_busy; }
    // The system's words for why the lock was not had; empty when held.
    QString failure() const { return m_failure; }

    // The lock file for a folder, or nothing when there is no private folder
    // for it; tests hold it as another writer would.
    static QByteArray lockPath(const QByteArray& directory);

private:
    void attempt();

    int m_fd = -1;
    bool m_held = false;
    bool m_busy = false;
    bool m_unsupported = false;
    QString m_failure;
};

} // namespace wardkeep
