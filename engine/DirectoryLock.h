#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace wardkeep {

// An exclusive lock on a folder, held for the object's lifetime. Writers of
// one file take it on the file's folder, so the lock adds no file of its own
// beside the user's. The kernel drops it when the holder dies, so a crashed
// writer never leaves the others locked out.
class DirectoryLock
{
public:
    // Waits at most timeout for the lock; the wait is short and bounded, since
    // a holder only keeps it for one read and one write of a small file.
    DirectoryLock(const QByteArray& directory, std::chrono::milliseconds timeout);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    // True when the holder may go on: the lock is held, or the folder's file
    // system offers no locks at all.
    bool held() const { return m_fd >= 0 || m_unsupported; }
    // The system's words for why the lock was not had; empty when held.
    QString failure() const { return m_failure; }

private:
    int m_fd = -1;
    bool m_unsupported = false;
    QString m_failure;
};

} // namespace wardkeep
