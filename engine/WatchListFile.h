#pragma once

#include "base/Failure.h"
#include "base/FileIdentity.h"
#include "engine/DirectoryLock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace wardkeep {

inline constexpr char WatchListFileName[] = "Data.txt";

// A list larger than this is not a list we wrote; reading it whole would only
// exhaust memory.
inline constexpr qint64 MaxWatchListFileSize = 64 * 1024 * 1024;

QString watchListPath(const QString& directory);

// The exact bytes of Data.txt for a list, in UTF-8: each entry and CR LF, one
// CR LF for the empty text one past the end, the whole trimmed of spaces, and
// a final CR LF. An empty list gives exactly "\r\n\r\n".
QByteArray watchListFileBytes(const QStringList& entries);

// The entries of Data.txt's bytes in file order. LF ends a line, and so does
// CR LF; a lone CR stays inside its line; a final line without a line end
// counts. A line that is valid UTF-8 is read as UTF-8, any other line as
// Windows-1252 (what lists from the Windows program hold). Empty and
// space-only lines are skipped, the rest kept untrimmed.
QStringList parseWatchListBytes(const QByteArray& bytes);

// What start-up learns from Data.txt. problem is set, as a message for the
// user, when the file exists but was not read whole or holds more entries than
// the list takes; entries then hold what could be read, and the file must not
// be written, or the part we did not load would be lost.
struct WatchListLoad
{
    QStringList entries;
    std::optional<QString> problem;
};

// The identity of the file path names, through links; nothing when there is
// no file there at all.
std::optional<FileIdentity> fileIdentity(const QString& path);

// A load with the identity of the very file read (nothing for a first start),
// so a later change can be told from our own last sight of it.
struct WatchListRead
{
    WatchListLoad load;
    std::optional<FileIdentity> identity;
    // With load.problem: the same for a list read before, which goes on
    // being watched as it was rather than as the part that could be read.
    std::optional<QString> problemWhenChanged;
};

// Reads Data.txt in directory. A missing file is a first start: no entries,
// no problem. Only a regular file of at most MaxWatchListFileSize bytes is
// read, and opening never blocks (a FIFO in its place stops nothing).
WatchListRead readWatchListFile(const QString& directory);
WatchListLoad loadWatchListFile(const QString& directory);

// What to watch to learn of a change to Data.txt: the file, the file a link
// makes of it, and the folders of both, where a rename replaces it.
QStringList watchListWatchPaths(const QString& directory);

// Rewrites Data.txt from a list. The new text goes to a temporary file of our
// own beside it, reaches the disk, and is renamed over Data.txt, so the file
// always holds either the previous list or the new one, whatever stops the
// program and however many writers share the directory. A Data.txt that is a
// symbolic link stays one: the list its link points to is replaced.
//
// Writers of one list take turns on a lock of ours named after the folder the
// list is in, so one writer's read and write of the file never straddle
// another's.
class WatchListWriter
{
public:
    // The pause before each write. It must keep the event loop running: a
    // second change may arrive during it and start a write of its own.
    using Wait = std::function<void()>;
    // The random part of each temporary file's name.
    using NameSource = std::function<QByteArray()>;

    static constexpr std::chrono::milliseconds DefaultLockTimeout{3000};

    explicit WatchListWriter(QString directory, Wait wait = eventLoopWait(std::chrono::seconds(1)));

    // Writes the list and returns the failure, if any, with the step number the
    // user sees. A write overtaken by a newer one during its wait leaves the
    // file to the newer one, so the file ends up holding the last change.
    std::optional<Failure> write(const QStringList& entries);

    // The steps of write(), for a caller that reads the file under the lock
    // before it writes. pause() is false when a newer write began during it
    // (and has written already).
    bool pause();
    // Takes the list's lock: a failure when it cannot be had within the
    // timeout. The wait runs the event loop, as the pause does.
    std::variant<std::unique_ptr<DirectoryLock>, Failure> lock() const;
    // Replaces the file (the lock held) and gives the identity of the new one.
    std::variant<FileIdentity, Failure> replace(const QByteArray& bytes);

    QString path() const { return watchListPath(m_directory); }
    QString directory() const { return m_directory; }

    void setLockTimeout(std::chrono::milliseconds timeout) { m_lockTimeout = timeout; }
    // Tests choose the names, to find a file already at the next one.
    void setTemporaryNameSource(NameSource source) { m_names = std::move(source); }

    // A wait that runs a local event loop for the duration, without spinning.
    static Wait eventLoopWait(std::chrono::milliseconds duration);

private:
    QString m_directory;
    Wait m_wait;
    NameSource m_names;
    std::chrono::milliseconds m_lockTimeout = DefaultLockTimeout;
    quint64 m_generation = 0;
};

} // namespace wardkeep
