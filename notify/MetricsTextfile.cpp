#include "notify/MetricsTextfile.h"

#include "base/FileReplacement.h"
#include "base/TextCleaning.h"

#include <QDir>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace wardkeep {

std::optional<MetricsEntry> MetricsEntry::fromEntryText(QStringView text)
{
    // The fields as splitEntryFields gives them, without a list to allocate:
    // the longest list is read for every write.
    QStringView fields[4];
    qsizetype count = 0;
    for (qsizetype from = 0;; ++count) {
        const qsizetype at = findFieldSeparator(text, from);
        if (count < 4)
            fields[count] = at < 0 ? text.sliced(from) : text.sliced(from, at - from);
        if (at < 0)
            break;
        from = at + FieldSeparator.size();
    }
    ++count;
    if (count < 3)
        return std::nullopt;
    MetricsEntry entry;
    const QStringView condition = trimSpaces(fields[1]);
    if (condition.compare(u"found", Qt::CaseInsensitive) == 0)
        entry.condition = Condition::Found;
    else if (condition.compare(u"not found", Qt::CaseInsensitive) == 0)
        entry.condition = Condition::NotFound;
    else
        return std::nullopt;
    const QStringView match = trimSpaces(fields[2]);
    if (match.compare(u"exact match", Qt::CaseInsensitive) == 0)
        entry.match = MatchMode::Exact;
    else if (match.compare(u"command line", Qt::CaseInsensitive) == 0)
        entry.match = MatchMode::CommandLine;
    else
        entry.match = MatchMode::Contains;
    entry.name = fields[0].toString();
    // The pass takes a program only from an entry of exactly four fields, and
    // a blank one never starts.
    entry.startsProgram = entry.condition == Condition::NotFound && count == 4 && hasNonSpace(fields[3]);
    return entry;
}

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

// Writes into memory set aside beforehand for the most the text can take:
// the longest list makes some 9 MiB, and growing a buffer piece by piece
// would cost as much as writing it.
class Sink
{
public:
    explicit Sink(char* at) : m_p(at) {}

    void put(std::string_view bytes)
    {
        std::memcpy(m_p, bytes.data(), bytes.size());
        m_p += bytes.size();
    }
    void put(char c) { *m_p++ = c; }
    template <typename Number> void number(Number value)
    {
        m_p = std::to_chars(m_p, m_p + MaxDigits, value).ptr;
    }
    char* position() const { return m_p; }

    static constexpr qsizetype MaxDigits = 21;

private:
    char* m_p;
};

// A label value in UTF-8, taking at most three bytes for each UTF-16 unit.
// The format has escapes for backslash, double quote and line feed only; tab
// and the Unicode line separators are ordinary characters inside the quotes,
// kept so a query can name the entry exactly. Any other control character
// becomes U+FFFD, as in the process column, so no name can end a line early
// for a reader less careful than the exporter. A lone surrogate, which UTF-8
// cannot carry, does too.
void putLabelValue(Sink& out, QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            if (u == u'\\')
                out.put("\\\\");
            else if (u == u'"')
                out.put("\\\"");
            else if (u == u'\n')
                out.put("\\n");
            else if (u != u'\t' && isControlCharacter(u))
                out.put(Replacement);
            else
                out.put(char(u));
        } else if (u < 0xA0) {
            // The C1 controls, every one a control character by the one rule.
            out.put(Replacement);
        } else if (u < 0x800) {
            out.put(char(0xC0 | (u >> 6)));
            out.put(char(0x80 | (u & 0x3F)));
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(u, text[++i].unicode());
            out.put(char(0xF0 | (c >> 18)));
            out.put(char(0x80 | ((c >> 12) & 0x3F)));
            out.put(char(0x80 | ((c >> 6) & 0x3F)));
            out.put(char(0x80 | (c & 0x3F)));
        } else if (QChar::isSurrogate(u)) {
            out.put(Replacement);
        } else {
            out.put(char(0xE0 | (u >> 12)));
            out.put(char(0x80 | ((u >> 6) & 0x3F)));
            out.put(char(0x80 | (u & 0x3F)));
        }
    }
}

void putSeconds(Sink& out, qint64 msecs)
{
    if (msecs < 0) {
        out.put('-');
        msecs = -msecs;
    }
    out.number(msecs / 1000);
    if (const int fraction = int(msecs % 1000)) {
        out.put('.');
        out.put(char('0' + fraction / 100));
        out.put(char('0' + fraction / 10 % 10));
        out.put(char('0' + fraction % 10));
    }
}

qsizetype digitsOf(quint64 value)
{
    qsizetype digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

// Every HELP text and family name is ours and short.
constexpr qsizetype MaxFamilyHeader = 512;

void putFamily(Sink& out, std::string_view name, std::string_view type, std::string_view help)
{
    out.put("# HELP ");
    out.put(name);
    out.put(' ');
    out.put(help);
    out.put("\n# TYPE ");
    out.put(name);
    out.put(' ');
    out.put(type);
    out.put('\n');
}

std::string_view conditionLabel(Condition condition)
{
    return condition == Condition::Found ? "found" : "not_found";
}

std::string_view matchLabel(MatchMode match)
{
    switch (match) {
    case MatchMode::Exact:
        return "exact";
    case MatchMode::Contains:
        return "partial";
    case MatchMode::CommandLine:
        return "command_line";
    }
    return "partial";
}

// Room for bytes in a buffer kept from one text to the next. A buffer far
// larger than needed (the list was long once) is let go.
char* room(QByteArray& buffer, qsizetype bytes)
{
    constexpr qsizetype KeptAnyway = 1 << 20;
    if (buffer.capacity() > KeptAnyway && buffer.capacity() > 4 * bytes)
        buffer = QByteArray();
    buffer.resize(bytes);
    return buffer.data();
}

} // namespace

struct MetricsFormatter::Buffers
{
    // Each entry's labels once, to be repeated on each of its series.
    QByteArray labels;
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    // 0 for an entry whose labels are its own; else its place, from 1, among
    // the entries sharing them.
    std::vector<int> index;
    bool anyShared = false;
    // What numbering takes, kept for the next text.
    std::vector<int> table;
    std::vector<size_t> hashes;
    std::vector<int> first;
    std::vector<int> sharing;
    std::vector<int> numbered;
    QByteArray text;

    std::string_view labelsOf(size_t i) const
    {
        return {labels.constData() + spans[i].first, size_t(spans[i].second)};
    }

    void makeLabels(const QList<MetricsEntry>& entries);
    void numberSharedLabels();
};

void MetricsFormatter::Buffers::makeLabels(const QList<MetricsEntry>& entries)
{
    // entry="…",condition="not_found",match="command_line" at most, beside the name.
    constexpr qsizetype LabelBytes = 51;
    qsizetype bound = 0;
    for (const MetricsEntry& entry : entries)
        bound += 3 * entry.name.size() + LabelBytes;
    Sink out(room(labels, bound));
    spans.clear();
    for (const MetricsEntry& entry : entries) {
        const qsizetype from = out.position() - labels.constData();
        out.put("entry=\"");
        putLabelValue(out, entry.name);
        out.put("\",condition=\"");
        out.put(conditionLabel(entry.condition));
        out.put("\",match=\"");
        out.put(matchLabel(entry.match));
        out.put('"');
        spans.emplace_back(from, out.position() - labels.constData() - from);
    }
    Q_ASSERT(out.position() <= labels.constData() + labels.size());
    numberSharedLabels();
}

// Numbers the entries whose labels are the same bytes. The comparison is on
// the escaped text: two names that differ only in control characters made
// U+FFFD would otherwise be one series. An open table of entry numbers, kept
// from one text to the next, costs no allocation for each entry.
void MetricsFormatter::Buffers::numberSharedLabels()
{
    const size_t count = spans.size();
    size_t slots = 16;
    while (slots < 2 * count)
        slots *= 2;
    table.assign(slots, -1);
    hashes.resize(count);
    // The first entry with the same labels, and how many share them.
    first.resize(count);
    sharing.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        const size_t hash = std::hash<std::string_view>()(labelsOf(i));
        hashes[i] = hash;
        for (size_t slot = hash & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
            const int other = table[slot];
            if (other < 0) {
                table[slot] = int(i);
                first[i] = int(i);
                break;
            }
            if (hashes[size_t(other)] == hash && labelsOf(size_t(other)) == labelsOf(i)) {
                first[i] = other;
                break;
            }
        }
        ++sharing[size_t(first[i])];
    }
    index.assign(count, 0);
    anyShared = false;
    numbered.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        const size_t group = size_t(first[i]);
        if (sharing[group] > 1) {
            index[i] = ++numbered[group];
            anyShared = true;
        }
    }
}

MetricsFormatter::MetricsFormatter() : m_buffers(std::make_unique<Buffers>()) {}

MetricsFormatter::~MetricsFormatter() = default;

QByteArrayView MetricsFormatter::format(const MetricsState& state)
{
    Buffers& b = *m_buffers;
    b.makeLabels(state.entries);
    // Each series: the longest family name, the labels, maybe an index, a
    // value and "{", "} " and the line end.
    constexpr int EntryFamilies = 4;
    constexpr qsizetype LongestFamily = std::string_view("wardkeep_entry_program_starts_total").size();
    quint64 largest = 0;
    for (const MetricsEntry& e : state.entries)
        largest = std::max({largest, e.alerts, e.programStarts,
                            e.processes.value_or(0) < 0 ? ~quint64(0) : quint64(e.processes.value_or(0))});
    const qsizetype valueDigits = digitsOf(largest) + 1;
    const qsizetype indexBytes = b.anyShared ? 9 + digitsOf(quint64(state.entries.size())) : 0;
    const qsizetype bound =
        (3 + EntryFamilies) * MaxFamilyHeader + 2 * Sink::MaxDigits +
        EntryFamilies *
            (b.labels.size() + state.entries.size() * (LongestFamily + indexBytes + valueDigits + 4));
    Sink out(room(b.text, bound));

    putFamily(out, "wardkeep_monitoring", "gauge", "1 while Wardkeep is monitoring, 0 while it is off.");
    out.put("wardkeep_monitoring ");
    out.put(state.monitoring ? "1\n" : "0\n");
    if (state.lastCheckMsecs) {
        putFamily(out, "wardkeep_last_check_timestamp_seconds", "gauge",
                  "When Wardkeep last checked the running processes, in seconds since the Unix epoch.");
        out.put("wardkeep_last_check_timestamp_seconds ");
        putSeconds(out, *state.lastCheckMsecs);
        out.put('\n');
    }
    if (state.intervalMinutes) {
        putFamily(out, "wardkeep_interval_minutes", "gauge", "Minutes between two checks.");
        out.put("wardkeep_interval_minutes ");
        out.number(*state.intervalMinutes);
        out.put('\n');
    }

    const auto family = [&](std::string_view name, std::string_view type, std::string_view help,
                            auto hasSeries, auto value) {
        bool any = false;
        for (qsizetype i = 0; i < state.entries.size(); ++i) {
            const MetricsEntry& entry = state.entries[i];
            if (!hasSeries(entry))
                continue;
            if (!any)
                putFamily(out, name, type, help);
            any = true;
            out.put(name);
            out.put('{');
            out.put(b.labelsOf(size_t(i)));
            if (const int index = b.index[size_t(i)]) {
                out.put(",index=\"");
                out.number(index);
                out.put('"');
            }
            out.put("} ");
            out.number(value(entry));
            out.put('\n');
        }
    };
    const auto checked = [](const MetricsEntry& e) { return e.processes.has_value(); };
    const auto every = [](const MetricsEntry&) { return true; };
    family("wardkeep_entry_holds", "gauge",
           "1 when the watch entry's condition held at the last check, so that it would alert.", checked,
           [](const MetricsEntry& e) { return int(e.holds()); });
    family("wardkeep_entry_processes", "gauge",
           "Running processes the watch entry matched at the last check.", checked,
           [](const MetricsEntry& e) { return *e.processes; });
    family("wardkeep_entry_alerts_total", "counter", "Alerts the watch entry raised since Wardkeep started.",
           every, [](const MetricsEntry& e) { return e.alerts; });
    family(
        "wardkeep_entry_program_starts_total", "counter",
        "Times the watch entry started its program since Wardkeep started.",
        [](const MetricsEntry& e) { return e.startsProgram; },
        [](const MetricsEntry& e) { return e.programStarts; });
    Q_ASSERT(out.position() <= b.text.constData() + b.text.size());
    return QByteArrayView(b.text.constData(), out.position() - b.text.constData());
}

QByteArray formatMetrics(const MetricsState& state)
{
    MetricsFormatter formatter;
    const qsizetype size = formatter.format(state).size();
    QByteArray text = std::move(formatter.m_buffers->text);
    text.truncate(size);
    return text;
}

namespace {

// A user name makes a file name only when it is one name in the folder and
// not a hidden one; else the number stands in for it.
QString userName()
{
    const uid_t uid = ::geteuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry;
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        const QString name = QString::fromLocal8Bit(found->pw_name);
        if (!name.isEmpty() && !name.startsWith(u'.') && !name.contains(u'/'))
            return name;
    }
    return QString::number(uid);
}

} // namespace

MetricsTextfile::MetricsTextfile(const QString& directory, QObject* parent)
    : QObject(parent), m_directory(directory)
{
    connect(&m_running, &QFutureWatcher<std::optional<QString>>::finished, this,
            &MetricsTextfile::finishWrite);
}

// A write still under way finishes on its own: it holds copies of all it needs.
MetricsTextfile::~MetricsTextfile() = default;

QString MetricsTextfile::fileName()
{
    static const QString name = QStringLiteral("wardkeep-%1.prom").arg(userName());
    return name;
}

QString MetricsTextfile::filePath() const
{
    if (m_directory.isEmpty())
        return {};
    return QDir(m_directory).filePath(fileName());
}

void MetricsTextfile::setDirectory(const QString& directory)
{
    if (directory == m_directory)
        return;
    m_directory = directory;
    // Another folder is another problem, worth its own word.
    m_failureSaid = false;
    m_pending = false;
    if (!m_directory.isEmpty() && m_latest) {
        if (m_writing)
            m_pending = true;
        else
            startWrite();
    }
}

void MetricsTextfile::update(const MetricsState& state)
{
    update(StateMaker([state]() -> const MetricsState& { return state; }));
}

void MetricsTextfile::update(StateMaker make)
{
    m_latest = std::move(make);
    if (m_directory.isEmpty())
        return;
    if (m_writing)
        m_pending = true;
    else
        startWrite();
}

bool MetricsTextfile::busy() const
{
    return m_writing || m_pending;
}

void MetricsTextfile::startWrite()
{
    m_pending = false;
    m_writing = true;
    m_writingTo = m_directory;
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    m_running.setFuture(promise->future());
    promise->start();
    // Copies only: the state (or what makes it) shares its data with ours,
    // and the writer may be gone before the job is.
    QThreadPool::globalInstance()->start(
        [promise, formatter = m_formatter, make = *m_latest, path = filePath()] {
            const QByteArrayView bytes = formatter->format(make());
            // The folder is the exporter's, and maybe others': a link at our
            // file's name is replaced, never followed.
            const auto written = FileReplacement::replace(path, bytes, {}, FileReplacement::Links::Replace);
            std::optional<QString> failure;
            if (const auto* f = std::get_if<FileReplacement::Failure>(&written))
                // The folder comes from the settings file, which may hold any character: the
                // history gets one line.
                failure = QStringLiteral("The metrics file %1 cannot be written: %2")
                              .arg(processNameForDisplay(path), f->reason());
            promise->addResult(failure);
            promise->finish();
        });
}

void MetricsTextfile::finishWrite()
{
    m_writing = false;
    // What went wrong in a folder no longer set is nobody's concern.
    if (m_writingTo == m_directory) {
        const std::optional<QString> failure = m_running.result();
        if (!failure)
            m_failureSaid = false;
        else if (!m_failureSaid) {
            m_failureSaid = true;
            Q_EMIT failed(*failure);
        }
    }
    if (m_pending && !m_directory.isEmpty())
        startWrite();
    else {
        m_pending = false;
        Q_EMIT settled();
    }
}

} // namespace wardkeep
