#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QSocketNotifier;
class QTimer;

namespace wardkeep {

// A program started on its own and watched to its end without the caller ever
// waiting: what it writes on standard error is read through a pipe as it
// comes, and its end is told by a signal. For a program that nothing waits for
// but whose failure the user must still learn of (the sound player). One
// implementation per system.
class WatchedProgram : public QObject
{
    Q_OBJECT

public:
    // How the end is noticed: by a pidfd the event loop watches, or, where
    // the system has none, by a look every tenth of a second.
    enum class EndWatch { Pidfd, Polling };

    explicit WatchedProgram(QObject* parent = nullptr, EndWatch endWatch = EndWatch::Pidfd);
    // Stops watching. A program still running plays on; it is not ended.
    ~WatchedProgram() override;

    // Starts the program (a path, never looked up on PATH, no shell) with its
    // arguments, standard input from /dev/null, in a process group of its
    // own. Returns the system's reason when it could not be started. Once per
    // object.
    std::optional<QString> start(const QString& program, const QStringList& arguments);

Q_SIGNALS:
    // The program ended. success: with exit status 0. lastErrorLine: the last
    // line that was not blank of what it wrote on standard error, control
    // characters made visible, or empty. how: "exit status 2", "signal 9".
    void ended(bool success, const QString& lastErrorLine, const QString& how);

private:
    void readErrors();
    void lookForEnd();
    void stopWatching();

    EndWatch m_endWatch;
    int m_pid = -1;
    int m_errorFd = -1;
    int m_pidFd = -1;
    QByteArray m_errors;
    QSocketNotifier* m_errorNotifier = nullptr;
    QSocketNotifier* m_endNotifier = nullptr;
    QTimer* m_poll = nullptr;
};

} // namespace wardkeep
