#pragma once

#include "engine/WatchEntry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

namespace wardkeep {

// One watch entry as the metrics show it.
struct MetricsEntry
{
    // The process name as the list shows it, in its own letter case.
    QString name;
    Condition condition = Condition::NotFound;
    MatchMode match = MatchMode::Exact;
    // A "not found" entry naming a program: only these ever start one, so
    // only these get a series counting starts.
    bool startsProgram = false;
    // Processes the entry matched at the last check; none while the entry has
    // not been checked since it was listed, and then nothing is claimed about
    // whether it holds.
    std::optional<qint64> processes;
    // Since sentrel started.
    quint64 alerts = 0;
    quint64 programStarts = 0;

    // Whether the entry's condition held at the last check, i.e. it would
    // alert. Meaningful only once processes is known.
    bool holds() const { return (condition == Condition::Found) == (processes.value_or(0) > 0); }

    // Reads an entry's text as the check pass does. None for an entry the
    // pass passes over or stops at (no condition it knows, no match mode).
    static std::optional<MetricsEntry> fromEntryText(QStringView text);
};

// Everything the metrics file says.
struct MetricsState
{
    bool monitoring = false;
    // Milliseconds since the Unix epoch; none before the first check.
    std::optional<qint64> lastCheckMsecs;
    // None while the interval box holds no number.
    std::optional<int> intervalMinutes;
    // In list order: entries sharing a label set are numbered in this order.
    QList<MetricsEntry> entries;
};

// Formats states one after another into memory it keeps: the longest list
// makes some 9 MiB, and fresh memory costs a page fault for every 4 KiB of it,
// on some machines more than the formatting itself. One state at a time.
class MetricsFormatter
{
public:
    MetricsFormatter();
    ~MetricsFormatter();
    MetricsFormatter(const MetricsFormatter&) = delete;
    MetricsFormatter& operator=(const MetricsFormatter&) = delete;

    // The text formatMetrics gives, valid until the next call.
    QByteArrayView format(const MetricsState& state);

private:
    friend QByteArray formatMetrics(const MetricsState& state);
    struct Buffers;
    std::unique_ptr<Buffers> m_buffers;
};

// The state in Prometheus's text exposition format (version 0.0.4), every
// family with its HELP and TYPE. Label values are escaped as the format asks
// (backslash, double quote, line feed) and hold nothing else a line could be
// broken or forged with; entries whose labels would be the same are told apart
// by an index label (1 for the first in list order).
QByteArray formatMetrics(const MetricsState& state);

// Keeps wardkeep-<user>.prom in a directory up to date for node_exporter's
// textfile collector. Each update is formatted and written on a pool thread and
// renamed into place, so a scrape sees a whole file and the caller's thread
// never waits for the disk. While a write runs, newer updates replace each
// other and only the latest is written next: at most one write is under way.
class MetricsTextfile : public QObject
{
    Q_OBJECT

public:
    // An empty directory writes nothing.
    explicit MetricsTextfile(const QString& directory = {}, QObject* parent = nullptr);
    ~MetricsTextfile() override;

    // A new directory gets the latest state at once and may fail anew.
    void setDirectory(const QString& directory);
    QString directory() const { return m_directory; }

    // wardkeep-<user name>.prom: one file for each user of a machine.
    static QString fileName();
    // Where the file goes; empty while no directory is set.
    QString filePath() const;

    void update(const MetricsState& state);

    // Makes the state on the writer's thread, from copies it holds: for a
    // state that takes longer to make than the caller may spend. Called
    // again for a new directory, so it must give the same state each time;
    // what it gives must last until it is called again.
    using StateMaker = std::function<const MetricsState&()>;
    void update(StateMaker make);

    // A write is running or waiting.
    bool busy() const;

Q_SIGNALS:
    // The file could not be written; said once, and again only after a write
    // has succeeded. The description names the file and the reason.
    void failed(const QString& description);
    // The latest state has been written, or failed to be.
    void settled();

private:
    void startWrite();
    void finishWrite();

    QString m_directory;
    std::optional<StateMaker> m_latest;
    // Used by one write at a time, and kept alive by a write that outlives us.
    std::shared_ptr<MetricsFormatter> m_formatter = std::make_shared<MetricsFormatter>();
    // The directory of the write under way.
    QString m_writingTo;
    bool m_writing = false;
    bool m_pending = false;
    bool m_failureSaid = false;
    QFutureWatcher<std::optional<QString>> m_running;
};

} // namespace wardkeep
