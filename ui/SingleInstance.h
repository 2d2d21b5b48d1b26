#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace wardkeep {

// One watcher per user and session: two would raise every alert twice and
// rewrite one Data.txt against each other. The first start owns the name
// org.example.wardkeep.Sentrel on the session bus and, as a fallback for
// starts that have no bus, an fcntl lock on wardkeep-sentrel.lock in
// $XDG_RUNTIME_DIR. The kernel and the bus drop both when the owner dies, so
// a killed program never blocks the next start.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.example.wardkeep.Sentrel")

public:
    struct Claim
    {
        // This start is the watcher and goes on.
        bool first = true;
        // What went wrong, for standard error: when first, the check that
        // could not be made; otherwise, the running program that did not
        // answer.
        std::optional<QString> problem;
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Needs the application object (for the bus) but no window. When another
    // watcher runs, asks it to show its window; every wait on it is bounded.
    Claim claim();

    // The fallback lock, in the per-user runtime directory; empty without one.
    static QString lockFilePath();

public Q_SLOTS:
    // Called over the bus by a second start.
    Q_SCRIPTABLE void Activate();

Q_SIGNALS:
    void activationRequested();

private:
    // -1 when the lock is ours (or there is none to take), otherwise the
    // holder's pid, 0 when it cannot be told.
    std::optional<qint64> lockOrFindHolder(QString* problem);

    int m_lockFd = -1;
};

} // namespace wardkeep
