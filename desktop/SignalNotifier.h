#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QSocketNotifier;

namespace wardkeep {

// Brings the process signals sentrel answers into the event loop: SIGTERM,
// SIGINT and SIGHUP (log-out, `systemctl --user stop`, `kill`, Ctrl+C) ask it
// to end; SIGUSR1, sent by a second start that finds the lock held, asks it
// to show its window. A SIGHUP or SIGINT the caller set to be ignored (nohup)
// stays ignored. The handlers only write the signal's number into a pipe;
// everything else happens on the window thread, between events.
class SignalNotifier : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers. Call it first in main(): SIGUSR1's default action
    // ends the program, and another start may send it as soon as this one is
    // known. Signals that arrive before a notifier exists wait in the pipe.
    // Returns why the handlers could not be installed.
    static std::optional<QString> install();

    explicit SignalNotifier(QObject* parent = nullptr);

    // Whether a signal asked the program to end, even one handled inside a
    // local event loop before the main one ran.
    bool terminationRequested() const { return m_terminationRequested; }

Q_SIGNALS:
    void terminate(int signalNumber);
    void showWindow();

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
    bool m_terminationRequested = false;
};

} // namespace wardkeep
