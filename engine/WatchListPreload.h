#pragma once

#include "WatchListSync.h"

#include <QString>

#include <future>

namespace wardkeep {

// Reads and orders Data.txt on a thread of its own from the moment its folder
// is known. A list of thousands of entries takes about as long to read as the
// window takes to build, so a start-up has both done at once rather than one
// after the other. The read is the start-up's own: a regular file of bounded
// size, opened without blocking, so waiting for it is no longer than reading
// it in place would have been.
class WatchListPreload
{
public:
    explicit WatchListPreload(QString directory);
    // Waits for a read not taken: the thread must not outlive what it fills.
    ~WatchListPreload() = default;

    WatchListPreload(const WatchListPreload&) = delete;
    WatchListPreload& operator=(const WatchListPreload&) = delete;

    const QString& directory() const { return m_directory; }
    // The read, once, waiting for it if it is not done yet; nothing after that.
    std::optional<WatchListSync::Prepared> take();

private:
    QString m_directory;
    std::future<WatchListSync::Prepared> m_read;
};

} // namespace wardkeep
