#pragma once

#include "notify/HistoryEvent.h"
#include "notify/MetricsTextfile.h"

#include "engine/ProcessSnapshot.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace wardkeep {

class EntryMatchCounter;
class Monitor;
struct CheckOutcome;

// What the metrics file is made from, copied on the window's thread in no
// time (the lists share their data), made into the file's state off it.
struct MetricsInput
{
    // What the file says of one entry besides what the last check found.
    struct EntryCounts
    {
        quint64 alerts = 0;
        quint64 programStarts = 0;
        // Checked since it was listed.
        bool checked = false;
    };

    bool monitoring = false;
    std::optional<qint64> lastCheckMsecs;
    std::optional<int> intervalMinutes;
    QStringList entries;
    // One for each entry, at the same place.
    QList<EntryCounts> counts;
    // The last check's snapshot.
    ProcessTable processes;
};

// Makes the state the file tells: each entry read as the check pass reads
// it, and the processes it matched counted in the last check's snapshot.
// What it read of the last list and counted in the last snapshot serves the
// next state: a check changes the counts, seldom the list or the names. One
// state at a time.
class MetricsStateMaker
{
public:
    MetricsStateMaker();
    ~MetricsStateMaker();
    MetricsStateMaker(const MetricsStateMaker&) = delete;
    MetricsStateMaker& operator=(const MetricsStateMaker&) = delete;

    // Valid until the next call.
    const MetricsState& make(const MetricsInput& input);

private:
    std::unique_ptr<EntryMatchCounter> m_counter;
    // The list last read, and each of its entries' place in the list. The
    // state keeps the entries as the file tells them, with the values of the
    // last state made: memory the size of the list is not asked for again.
    QStringList m_list;
    std::vector<qsizetype> m_places;
    MetricsState m_state;
};

// Keeps the metrics file for node_exporter up to date with what monitoring
// does: written after every check, at On and Off and when the list changes.
// Each entry's alerts and program starts are counted from the start of the
// program; a program that could not be started is no start. The processes
// each entry matched are counted from the last check's snapshot on the
// writer's thread, never on the window's. Without a directory nothing is
// kept, counted or written.
class MetricsReporter : public QObject
{
    Q_OBJECT

public:
    // A directory that cannot be written is told to history, once.
    MetricsReporter(Monitor& monitor, HistoryOutlet history, QObject* parent = nullptr);
    ~MetricsReporter() override;

    // Set once, at start-up: the counts begin here.
    void setDirectory(const QString& directory);
    MetricsTextfile& textfile() { return m_textfile; }

private:
    using EntryCounts = MetricsInput::EntryCounts;

    void listChanged(const QStringList& entries);
    void checked(const QDateTime& at, const CheckOutcome& outcome, const ProcessTable& processes);
    void alertTold(const QList<int>& entryPlaces);
    void programStarted(int entryPlace);
    void failed(const QString& description);
    bool active() const { return !m_textfile.directory().isEmpty(); }
    void writeSoon();
    void write();

    Monitor& m_monitor;
    HistoryOutlet m_history;
    MetricsTextfile m_textfile;
    // The changes of one turn of the event loop make one write: a check
    // tells of its starts, its alert and itself one after another.
    QTimer m_writeSoon;
    // The list, the counts and the last check; the rest is read at each write.
    MetricsInput m_input;
    // Used by one write at a time, and kept alive by a write that outlives us.
    std::shared_ptr<MetricsStateMaker> m_maker;
};

} // namespace wardkeep
