#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

namespace wardkeep {

// The lock every copy of the program holds while it writes the settings: the
// file "<settings file>.lock", locked with flock() as Qt's QLockFile locks it,
// so copies that still write through QSettings wait for us and we for them.
//
// Whatever stands at that path, taking the lock never waits longer than it is
// told: the file is opened without blocking and without following a link,
// and it must be a regular file of our own (a folder, a pipe or a link to a
// device there would otherwise hang or misdirect the write). A lock file left
// by a copy that was killed is held by nobody and is simply taken.
class SettingsLock
{
public:
    // Tries to take the lock until patience has passed; zero tries once.
    SettingsLock(const QString& lockPath, std::chrono::milliseconds patience);
    // Removes the lock file, then lets the lock go, as QSettings did: nothing
    // is left beside the settings.
    ~SettingsLock();
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

    bool held() const { return m_fd >= 0; }
    // Why the lock was not taken, worded for the user.
    QString problem() const { return m_problem; }

private:
    bool open();
    void markOwner();

    QByteArray m_path;
    QString m_shownName;
    int m_fd = -1;
    QString m_problem;
};

} // namespace wardkeep
