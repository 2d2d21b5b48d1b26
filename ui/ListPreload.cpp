#include "ui/ListPreload.h"

#include <QListWidgetItem>

#include <algorithm>
#include <thread>

namespace wardkeep {

namespace {

using Rows = std::vector<std::unique_ptr<QListWidgetItem>>;

// Below this many entries a thread of its own costs more than it saves.
constexpr qsizetype EntriesPerPart = 8192;
constexpr unsigned MaxParts = 4;

Rows makeRows(const QStringList& entries, qsizetype begin, qsizetype end)
{
    Rows rows;
    rows.reserve(size_t(end - begin));
    for (qsizetype i = begin; i < end; ++i)
        rows.push_back(std::make_unique<QListWidgetItem>(entries.at(i)));
    return rows;
}

// Making a row is mostly taking memory for it, which the kernel hands out a
// page at a time: a long list's rows are made a part each by a few threads.
Rows makeRows(const QStringList& entries)
{
    const qsizetype count = entries.size();
    const unsigned parts =
        std::clamp<unsigned>(unsigned((count + EntriesPerPart - 1) / EntriesPerPart), 1,
                             std::min(MaxParts, std::max(1u, std::thread::hardware_concurrency())));
    const qsizetype perPart = (count + parts - 1) / parts;
    std::vector<std::future<Rows>> others;
    for (unsigned part = 1; part < parts; ++part) {
        const qsizetype begin = std::min(count, perPart * part);
        const qsizetype end = std::min(count, begin + perPart);
        others.push_back(
            std::async(std::launch::async, [&entries, begin, end] { return makeRows(entries, begin, end); }));
    }
    Rows rows = makeRows(entries, 0, std::min(count, perPart));
    rows.reserve(size_t(count));
    for (std::future<Rows>& other : others) {
        Rows part = other.get();
        std::move(part.begin(), part.end(), std::back_inserter(rows));
    }
    return rows;
}

} // namespace

ListPreload::ListPreload(QString directory)
    : m_directory(std::move(directory)), m_read(std::async(std::launch::async, [directory = m_directory] {
          Result result{WatchListSync::prepare(directory), {}};
          result.rows = makeRows(result.list.list.entries());
          return result;
      }))
{
}

ListPreload::~ListPreload() = default;

std::optional<ListPreload::Result> ListPreload::take()
{
    if (!m_read.valid())
        return std::nullopt;
    return m_read.get();
}

} // namespace wardkeep
