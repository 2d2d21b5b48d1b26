/*
 * Starts the read on construction and hands its result over through a future.
 */
#include "WatchListPreload.h"

namespace wardkeep {

WatchListPreload::WatchListPreload(QString directory)
    : m_directory(std::move(directory)), m_read(std::async(std::launch::async, [directory = m_directory] {
          return WatchListSync::prepare(directory);
      }))
{
}

std::optional<WatchListSync::Prepared> WatchListPreload::take()
{
    // get() below empties the future, so a second call ends here.
    if (!m_read.valid())
        return std::nullopt;
    return m_read.get();
}

} // namespace wardkeep
