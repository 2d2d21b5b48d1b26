#pragma once

#include "engine/WatchListSync.h"

#include <QString>

#include <future>
#include <memory>
#include <optional>
#include <vector>

class QListWidgetItem;

namespace wardkeep {

// Reads Data.txt, puts it in order and makes the list box's rows, on a thread
// of its own from the moment the list's folder is known. A list of thousands
// of entries takes about as long to read, and as long again to make rows of,
// as Qt takes to connect to the display and the window to be built; the
// window then only links the rows in. A row is plain data until it is in a
// list box, so it may be made on any thread. The read is the start-up's own:
// a regular file of bounded size, opened without blocking, so waiting for it
// is never longer than reading it in place would have been.
class ListPreload
{
public:
    struct Result
    {
        WatchListSync::Prepared list;
        // One per entry of list.list, in its order.
        std::vector<std::unique_ptr<QListWidgetItem>> rows;
    };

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
