#pragma once

#include "Failure.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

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

// Reads Data.txt in directory. A missing file is a first start: no entries,
// no problem. Only a regular file of at most MaxWatchListFileSize bytes is
// read, and opening never blocks (a FIFO in its place stops nothing).
WatchListLoad loadWatchListFile(const QString& directory);

// Rewrites Data.txt from a list. The new text goes to a temporary file of our
// own beside it, reaches the disk, and is renamed over Data.txt, so the file
// always holds either the previous list or the new one, whatever stops the
// program and however many writers share the directory. A Data.txt that is a
// symbolic link stays one: the list its link points to is replaced.
class WatchListWriter
{
public:
    // The pause before each write. It must keep the event loop running: a
    // second change may arrive during it and start a write of its own.
    using Wait = std::function<void()>;

    explicit WatchListWriter(QString directory, Wait wait = eventLoopWait(std::chrono::seconds(1)));

    // Writes the list and returns the failure, if any, with the step number the
    // user sees. A write overtaken by a newer one during its wait leaves the
    // file to the newer one, so the file ends up holding the last change.
    std::optional<Failure> write(const QStringList& entries);

    QString path() const { return watchListPath(m_directory); }

    // A wait that runs a local event loop for the duration, without spinning.
    static Wait eventLoopWait(std::chrono::milliseconds duration);

private:
    std::optional<Failure> replaceFile(const QByteArray& bytes);

    QString m_directory;
    Wait m_wait;
    quint64 m_generation = 0;
};

} // namespace wardkeep
