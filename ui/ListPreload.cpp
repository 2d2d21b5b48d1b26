/*
 * Starts the list's read in the constructor and hands its result over through a future.
 */
#include "ui/ListPreload.h"

namespace wardkeep {

ListPreload::ListPreload(QString directory)
    : m_directory(std::move(directory)), m_read(std::async(std::launch::async, [directory = m_directory] {
          return WatchListSync::prepare(directory);
      }))
{
}

// A future from std::async waits for its thread when destroyed.
ListPreload::~ListPreload() = default;

std::optional<ListPreload::Result> ListPreload::take()
{
    // get() leaves the future invalid, so a second call ends here.
    if (!m_read.valid())
        return std::nullopt;
    return m_read.get();
}

} // namespace wardkeep
