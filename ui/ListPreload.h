#pragma once

#include "engine/WatchListSync.h"

#include <QString>

#include <future>
#include <optional>

namespace wardkeep {

// Reads Data.txt and puts it in order, on a thread of its own from the moment
// the list's folder is known. A list of thousands of entries takes about as
// long to read as Qt takes to connect to the display and the window to be
// built; the window then only takes the list. The read is the start-up's own:
// a regular file of bounded size, opened without blocking, so waiting for it
// is never longer than reading it in place would have been.
class ListPreload
{
public:
    using Result = WatchListSync::Prepared;

    explicit ListPreload(QString directory);
    // Waits for a read not taken: the thread must not outlive what it fills.
    ~ListPreload();

    ListPreload(const ListPreload&) = delete;
    ListPreload& operator=(const ListPreload&) = delete;

    const QString& directory() const { return m_directory; }
    // The read, once, waiting for it if it is not done yet; nothing after that.
    std::optional<Result> take();

private:
    QString m_directory;
    std::future<Result> m_read;
};

} // namespace wardkeep
