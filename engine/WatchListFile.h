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

QString watchListPath(const QString& directory);

// The exact bytes of Data.txt for a list: each entry and CR LF, one CR LF for
// the empty text one past the end, the whole trimmed of spaces, and a final
// CR LF. An empty list gives exactly "\r\n\r\n".
QByteArray watchListFileBytes(const QStringList& entries);

// The entries of Data.txt in file order: the text split at CR LF, the piece
// after the last CR LF dropped, empty and space-only pieces skipped, the rest
// untrimmed. A missing or unreadable file reads as no entries.
QStringList readWatchListFile(const QString& directory);

// Rewrites Data.txt from a list. The new text goes to a temporary file beside
// it, reaches the disk, and is renamed over Data.txt, so the file always holds
// either the previous list or the new one, whatever stops the program.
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
    QString temporaryPath() const;

    // A wait that runs a local event loop for the duration, without spinning.
    static Wait eventLoopWait(std::chrono::milliseconds duration);

private:
    std::optional<Failure> replaceFile(const QByteArray& bytes);

    QString m_directory;
    Wait m_wait;
    quint64 m_generation = 0;
};

} // namespace wardkeep
