#pragma once

#include "desktop/InstanceLock.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace wardkeep {

// One watcher per user: two would raise every alert twice and rewrite one
// Data.txt against each other. The per-user lock (InstanceLock) decides: the
// start that holds it is the watcher, whatever else owns the name
// org.example.wardkeep.Sentrel on the session bus, and a start that finds it
// held asks the holder to show its window (SIGUSR1). The watcher also owns the
// bus name when it can, so that a start that can have no lock at all still
// finds it; only then does the name decide.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.example.wardkeep.Sentrel")

public:
    struct Claim
    {
        // This start is the watcher and goes on.
        bool first = true;
        // For standard error, in order: checks that could not be made, the
        // bus name held by another program, or a running copy that did not
        // answer.
        QStringList problems;
        // No lock could be had: the user is told over the window too.
        std::optional<QString> noLock;
    };

    enum class ShowRunning {
        Yes,
        No,
    };

    explicit SingleInstance(QObject* parent = nullptr);

    // Needs the application object (for the bus) but no window. Bus calls
    // that decide this start end by busDeadline (one limit for the whole
    // connection, which main() began with its probe); a request to another
    // copy to show itself has a bounded wait of its own. ShowRunning::No
    // leaves a copy found running as it is.
    Claim claim(std::chrono::steady_clock::time_point busDeadline, ShowRunning show = ShowRunning::Yes);

public Q_SLOTS:
    // Called over the bus by a second start.
    Q_SCRIPTABLE void Activate();

Q_SIGNALS:
    void activationRequested();

private:
    InstanceLock m_lock;
};

} // namespace wardkeep
