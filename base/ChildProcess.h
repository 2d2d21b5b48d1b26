#pragma once

#include "base/FileDescriptor.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

class QSocketNotifier;
class QTimer;

namespace wardkeep {

// How a child ended, as waitpid(2) tells it.
struct ChildEnd
{
    // False when something else reaped it first: how it ended is lost.
    bool known = false;
    int status = 0;

    bool success() const;
    // The exit status, or -1 when it did not exit.
    int exitCode() const;
    // The signal that ended it, or 0.
    int signal() const;
    // "exit status 2", "signal 9".
    QString how() const;
};

// The one way a program is started here: posix_spawn(3) on a program and its
// arguments, never through a shell and never by a fork of this (large,
// threaded, windowed) process; standard input from /dev/null, no descriptor
// of ours but standard output and error, every signal as a freshly started
// program expects it. Its end is learnt through a pidfd the event loop
// watches, or, where the kernel has no pidfd_open (before 5.3, some
// sandboxes), by a look now and then that never waits; either way the child is
// reaped, and never left a zombie, even once nobody listens any more.
class ChildProcess : public QObject
{
    Q_OBJECT

public:
    enum class EndWatch { Pidfd, Polling };

    enum class Group {
        // A process group of its own: a Ctrl+C in our terminal, meant for us,
        // does not cut the sound short or close the browser.
        Own,
        // A session of its own, apart from our terminal altogether: for a
        // program that is meant to outlive us (an entry's service).
        OwnSession,
    };

    struct Options
    {
        // A bare name is looked up on PATH (xdg-open, an entry's program).
        // Otherwise the path runs as it is, and a bare name is not found.
        bool searchPath = false;
        Group group = Group::Own;
        // Its standard error comes to us, and its last line is kept for
        // lastErrorLine(); otherwise it writes where ours goes.
        bool readErrors = false;
        EndWatch endWatch = EndWatch::Pidfd;
    };

    // The most characters lastErrorLine() holds.
    static constexpr qsizetype LongestErrorLine = 300;

    explicit ChildProcess(QObject* parent = nullptr);
    // Stops telling. A child still running runs on; it is still reaped when it ends.
    ~ChildProcess() override;

    // Starts the program. Returns the system's reason when it could not be
    // started ("No such file or directory"). Once per object.
    std::optional<QString> start(const QString& program, const QStringList& arguments,
                                 const Options& options);

    // Starts a program nobody keeps an object for: the object it returns
    // deletes itself once the child has ended (connect to ended() at once to
    // hear of it). Or the reason it could not be started.
    static std::variant<ChildProcess*, QString>
    startOnItsOwn(const QString& program, const QStringList& arguments, const Options& options);

    // The child's process ID; -1 before it was started.
    qint64 pid() const { return m_pid; }
    // A pidfd of the caller's own for the child, to watch it elsewhere; none
    // when the system gives none, or once the child has been reaped.
    FileDescriptor duplicatePidFd() const;
    // The last line of its standard error that was not blank, for a window:
    // control characters replaced, at most LongestErrorLine characters.
    // Complete once ended() has come.
    QString lastErrorLine() const { return m_lastErrorLine; }

Q_SIGNALS:
    // The child has ended and has been reaped.
    void ended(const wardkeep::ChildEnd& end);

private:
    struct ErrorTail;

    void readErrors(qint64 budget);
    void drainFlood();
    void lookForEnd();
    void stopWatching();
    void adopt(qint64 pid, int pidFd, int pollInterval);
    void watchEnd(int pollInterval);

    qint64 m_pid = -1;
    bool m_ended = false;
    int m_pidFd = -1;
    int m_errorFd = -1;
    std::unique_ptr<ErrorTail> m_errors;
    QString m_lastErrorLine;
    QSocketNotifier* m_errorNotifier = nullptr;
    QSocketNotifier* m_endNotifier = nullptr;
    QTimer* m_poll = nullptr;
    QTimer* m_drain = nullptr;
};

} // namespace wardkeep
