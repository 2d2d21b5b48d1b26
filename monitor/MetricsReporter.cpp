/*
 * Gathers what the monitor's signals tell into one input record, and turns copies of it into the
 * state the metrics text file is written from. A change to the record arms a zero timer; when that
 * fires, the record is completed from the monitor and handed over with a function that builds the
 * state. Entries and counts belong together by place, so a new list replaces both at once. The
 * state maker keeps its parsed entries between states and parses again only for a list with other
 * data.
 */
#include "monitor/MetricsReporter.h"

#include "monitor/Monitor.h"

#include "engine/CheckPass.h"
#include "engine/EntryMatchCount.h"
#include "engine/Interval.h"

#include <QHash>

#include <cstdio>
#include <utility>

namespace wardkeep {

MetricsReporter::MetricsReporter(Monitor& monitor, HistoryOutlet history, QObject* parent)
    : QObject(parent), m_monitor(monitor), m_history(std::move(history)),
      m_maker(std::make_shared<MetricsStateMaker>())
{
    m_writeSoon.setSingleShot(true);
    m_writeSoon.setInterval(0);
    connect(&m_writeSoon, &QTimer::timeout, this, &MetricsReporter::write);
    connect(&m_monitor, &Monitor::watchListChanged, this, &MetricsReporter::listChanged);
    connect(&m_monitor, &Monitor::checked, this, &MetricsReporter::checked);
    connect(&m_monitor, &Monitor::alertTold, this, &MetricsReporter::alertTold);
    connect(&m_monitor, &Monitor::programStarted, this, &MetricsReporter::programStarted);
    // The signal's flag is dropped: write() asks the monitor itself, so the file gets the state at
    // the time of writing.
    connect(&m_monitor, &Monitor::monitoringChanged, this, &MetricsReporter::writeSoon);
    connect(&m_textfile, &MetricsTextfile::failed, this, &MetricsReporter::failed);
}

MetricsReporter::~MetricsReporter() = default;

void MetricsReporter::setDirectory(const QString& directory)
{
    const bool wasActive = active();
    m_textfile.setDirectory(directory);
    // Only the step from no directory to one seeds the list and zero counts; a later directory
    // leaves the counts as they are.
    if (!active() || wasActive)
        return;
    m_input.entries = m_monitor.watchList();
    m_input.counts = QList<EntryCounts>(m_input.entries.size());
    writeSoon();
}

void MetricsReporter::listChanged(const QStringList& entries)
{
    if (!active())
        return;
    // Same data pointer and size mean the same shared list, known without comparing texts. Our
    // reference keeps that data from being changed in place.
    if (entries.size() == m_input.entries.size() && entries.constData() == m_input.entries.constData())
        return writeSoon();
    // An entry keeps its counts while it stays listed, wherever it moves; one
    // added is new, even if an entry of its name was removed before. An edit
    // changes a few places of a sorted list: the ends that stayed keep their
    // places, and only the places between them are looked up by text.
    const qsizetype oldSize = m_input.entries.size();
    const qsizetype newSize = entries.size();
    QList<EntryCounts> counts(newSize);
    qsizetype head = 0;
    // From A, B, D to A, B, C, D the head is 2 and the tail 1, so only C is looked up, and it
    // starts at zero.
    while (head < oldSize && head < newSize && m_input.entries[head] == entries[head]) {
        counts[head] = m_input.counts[head];
        ++head;
    }
    qsizetype tail = 0;
    // The bounds leave out what the head took: from A, A to A the head takes one and the tail
    // none, so no place is used twice.
    while (tail < oldSize - head && tail < newSize - head &&
           m_input.entries[oldSize - 1 - tail] == entries[newSize - 1 - tail]) {
        counts[newSize - 1 - tail] = m_input.counts[oldSize - 1 - tail];
        ++tail;
    }
    // Entries of the same text, the same entry listed twice, take the
    // counts in list order.
    QHash<QString, QList<qsizetype>> oldPlaces;
    for (qsizetype i = head; i < oldSize - tail; ++i)
        oldPlaces[m_input.entries[i]].append(i);
    QHash<QString, qsizetype> taken;
    for (qsizetype j = head; j < newSize - tail; ++j) {
        const auto places = oldPlaces.constFind(entries[j]);
        if (places == oldPlaces.cend())
            continue;
        // Counts the old places of this text already used: with old places 2 and 5, a third copy
        // finds none left and starts at zero.
        qsizetype& next = taken[entries[j]];
        if (next < places->size())
            counts[j] = m_input.counts[places->at(next++)];
    }
    m_input.entries = entries;
    m_input.counts = std::move(counts);
    writeSoon();
}

void MetricsReporter::checked(const QDateTime& at, const CheckOutcome& outcome, const ProcessTable& processes)
{
    // Without a snapshot nothing was learnt: what the file says of the last
    // check stays, and so does its time.
    if (!active() || !outcome.snapshotTaken)
        return;
    m_input.processes = processes;
    m_input.lastCheckMsecs = at.toMSecsSinceEpoch();
    // Writing here detaches the counts from any copy a pending write still holds. An entry listed
    // after this check stays unchecked until the next.
    for (EntryCounts& counts : m_input.counts)
        counts.checked = true;
    writeSoon();
}

void MetricsReporter::alertTold(const QList<int>& entryPlaces)
{
    if (!active())
        return;
    for (const int place : entryPlaces) {
        if (place >= 0 && place < m_input.counts.size())
            ++m_input.counts[place].alerts;
    }
    writeSoon();
}

void MetricsReporter::programStarted(int entryPlace)
{
    if (!active() || entryPlace < 0 || entryPlace >= m_input.counts.size())
        return;
    ++m_input.counts[entryPlace].programStarts;
    writeSoon();
}

void MetricsReporter::failed(const QString& description)
{
    std::fprintf(stderr, "sentrel: %s\n", qPrintable(description));
    if (m_history)
        m_history({HistoryEvent::Kind::MetricsFailed, description});
}

void MetricsReporter::writeSoon()
{
    // Starting a timer that already runs restarts it, so several calls still end in one write.
    if (active())
        m_writeSoon.start();
}

void MetricsReporter::write()
{
    const QString interval = trimBlanks(m_monitor.intervalText());
    // Cleared first, so text that is no number, or 40000, which is past qint16, gives no interval
    // instead of the last one.
    m_input.intervalMinutes.reset();
    if (isNumericText(interval)) {
        if (const std::optional<qint16> n = intervalFromText(interval))
            m_input.intervalMinutes = *n;
    }
    m_input.monitoring = m_monitor.isOn();
    // Copies that share their data with ours: the window's thread pays for
    // no entry here, whatever the list.
    m_textfile.update(
        [input = m_input, maker = m_maker]() -> const MetricsState& { return maker->make(input); });
}

MetricsStateMaker::MetricsStateMaker() : m_counter(std::make_unique<EntryMatchCounter>()) {}

// Defined here because unique_ptr needs the complete EntryMatchCounter to delete it.
MetricsStateMaker::~MetricsStateMaker() = default;

const MetricsState& MetricsStateMaker::make(const MetricsInput& input)
{
    QList<MetricsEntry>& entries = m_state.entries;
    if (m_list.size() != input.entries.size() || m_list.constData() != input.entries.constData()) {
        entries.clear();
        m_places.clear();
        for (qsizetype i = 0; i < input.entries.size(); ++i) {
            if (std::optional<MetricsEntry> entry = MetricsEntry::fromEntryText(input.entries[i])) {
                entries.append(std::move(*entry));
                // Entries that cannot be read are skipped, so places differ: if entry 1 of 0 to 2
                // fails, the places are 0 and 2.
                m_places.push_back(i);
            }
        }
        m_list = input.entries;
    }
    m_state.monitoring = input.monitoring;
    m_state.lastCheckMsecs = input.lastCheckMsecs;
    m_state.intervalMinutes = input.intervalMinutes;
    // Nothing to count before the first check.
    const std::vector<qint64>* matched =
        input.lastCheckMsecs ? &m_counter->count(input.entries, input.processes) : nullptr;
    for (size_t k = 0; k < m_places.size(); ++k) {
        const qsizetype i = m_places[k];
        const MetricsInput::EntryCounts& counts = input.counts[i];
        MetricsEntry& entry = entries[qsizetype(k)];
        entry.alerts = counts.alerts;
        entry.programStarts = counts.programStarts;
        // The entry still carries the last state's value; without the reset an entry with no count
        // now would show the old one.
        entry.processes.reset();
        if (matched && counts.checked && (*matched)[size_t(i)] != EntryMatchCounter::Unread)
            entry.processes = (*matched)[size_t(i)];
    }
    return m_state;
}

} // namespace wardkeep
