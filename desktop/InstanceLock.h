#pragma once

#include <QString>

#include <optional>

namespace wardkeep {

// The per-user fcntl lock that makes one sentrel the watcher. It lives where
// no other user can put anything first: $XDG_RUNTIME_DIR when that is a
// folder of ours that only we may enter, else $XDG_STATE_HOME/wardkeep
// (~/.local/state/wardkeep), made as needed. Qt's own fallback for a missing
// runtime folder, /tmp/runtime-$USER, is a name anyone can take first. The
// kernel drops the lock when its holder dies, so a killed program never
// blocks the next start.
class InstanceLock
{
public:
    struct Place
    {
        // Empty when no folder fit for the lock was found.
        QString path;
        std::optional<QString> problem;
    };
    // Reads the environment at each call.
    static Place place();

    enum class State {
        Ours,
        HeldByOther,
        // No lock could be had at all: problem() says why.
        Unavailable,
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock, or finds who holds it. Never waits.
    State take();

    QString path() const { return m_path; }
    // The holder's pid after HeldByOther; 0 when the kernel cannot tell.
    qint64 holder() const { return m_holder; }
    QString problem() const { return m_problem; }

private:
    State unavailable(const QString& problem);

    int m_fd = -1;
    QString m_path;
    qint64 m_holder = 0;
    QString m_problem;
};

} // namespace wardkeep
