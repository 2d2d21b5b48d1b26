#include "notify/MetricsTextfile.h"

#include "base/FileReplacement.h"

#include <QDir>
#include <QPromise>
#include <QThreadPool>

#include <charconv>
#include <memory>
#include <pwd.h>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace wardkeep {

std::optional<MetricsEntry> MetricsEntry::fromEntryText(QStringView text)
{
    const QList<QStringView> fields = splitEntryFields(text);
    if (fields.size() < 3)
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
    entry.startsProgram =
        entry.condition == Condition::NotFound && fields.size() == 4 && hasNonSpace(fields[3]);
    return entry;
}

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

// Appends a label value in UTF-8. The format has escapes for backslash, double
// quote and line feed only; tab and the Unicode line separators are ordinary
// characters inside the quotes, kept so a query can name the entry exactly.
// Any other control character becomes U+FFFD, as in the process column, so no
// name can end a line early for a reader less careful than the exporter. A lone
// surrogate, which UTF-8 cannot carry, does too.
void appendLabelValue(QByteArray& out, QStringView text)
{
    const qsizetype start = out.size();
    // No UTF-16 unit takes more than three bytes here.
    out.resize(start + 3 * text.size());
    char* p = out.data() + start;
    const auto put = [&p](std::string_view bytes) {
        for (char c : bytes)
            *p++ = c;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            if (u == u'\\')
                put("\\\\");
            else if (u == u'"')
                put("\\\"");
            else if (u == u'\n')
                put("\\n");
            else if ((u < 0x20 && u != u'\t') || u == 0x7F)
                put(Replacement);
            else
                *p++ = char(u);
        } else if (u < 0x800) {
            if (u < 0xA0) {
                put(Replacement);
                continue;
            }
            *p++ = char(0xC0 | (u >> 6));
            *p++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(u, text[++i].unicode());
            *p++ = char(0xF0 | (c >> 18));
            *p++ = char(0x80 | ((c >> 12) & 0x3F));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
            *p++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isSurrogate(u)) {
            put(Replacement);
        } else {
            *p++ = char(0xE0 | (u >> 12));
            *p++ = char(0x80 | ((u >> 6) & 0x3F));
            *p++ = char(0x80 | (u & 0x3F));
        }
    }
    out.truncate(p - out.constData());
}

template <typename Number> void appendNumber(QByteArray& out, Number value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}

void appendSeconds(QByteArray& out, qint64 msecs)
{
    if (msecs < 0) {
        out += '-';
        msecs = -msecs;
    }
    appendNumber(out, msecs / 1000);
    if (const int fraction = int(msecs % 1000)) {
        const char decimals[] = {'.', char('0' + fraction / 100), char('0' + fraction / 10 % 10),
                                 char('0' + fraction % 10)};
        out.append(decimals, sizeof decimals);
    }
}

void appendFamily(QByteArray& out, std::string_view name, std::string_view type, std::string_view help)
{
    out.append("# HELP ").append(name).append(' ').append(help).append('\n');
    out.append("# TYPE ").append(name).append(' ').append(type).append('\n');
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

// Each entry's labels once, to be repeated on each of its series.
struct EntryLabels
{
    QByteArray text;
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    // 0 for an entry whose labels are its own; else its place, from 1, among
    // the entries sharing them.
    std::vector<int> index;

    std::string_view labels(qsizetype i) const
    {
        return {text.constData() + spans[i].first, size_t(spans[i].second)};
    }
};

EntryLabels entryLabels(const QList<MetricsEntry>& entries)
{
    EntryLabels l;
    qsizetype nameUnits = 0;
    for (const MetricsEntry& entry : entries)
        nameUnits += entry.name.size();
    l.text.reserve(nameUnits + entries.size() * 48);
    l.spans.reserve(entries.size());
    for (const MetricsEntry& entry : entries) {
        const qsizetype from = l.text.size();
        l.text.append("entry=\"");
        appendLabelValue(l.text, entry.name);
        l.text.append("\",condition=\"").append(conditionLabel(entry.condition));
        l.text.append("\",match=\"").append(matchLabel(entry.match)).append('"');
        l.spans.emplace_back(from, l.text.size() - from);
    }

    // The comparison is on the escaped bytes: two names that differ only in
    // control characters made U+FFFD would otherwise read as one series.
    struct Seen
    {
        int count = 0;
        int numbered = 0;
    };
    std::unordered_map<std::string_view, Seen> seen;
    seen.reserve(size_t(entries.size()));
    bool shared = false;
    for (qsizetype i = 0; i < entries.size(); ++i)
        shared = ++seen[l.labels(i)].count > 1 || shared;
    l.index.assign(size_t(entries.size()), 0);
    if (shared) {
        for (qsizetype i = 0; i < entries.size(); ++i) {
            Seen& s = seen[l.labels(i)];
            if (s.count > 1)
                l.index[size_t(i)] = ++s.numbered;
        }
    }
    return l;
}

} // namespace

QByteArray formatMetrics(const MetricsState& state)
{
    const EntryLabels labels = entryLabels(state.entries);
    QByteArray out;
    // Four series an entry at most, each its labels and some 60 bytes more.
    out.reserve(1024 + 4 * (labels.text.size() + state.entries.size() * 64));

    appendFamily(out, "wardkeep_monitoring", "gauge", "1 while Wardkeep is monitoring, 0 while it is off.");
    out.append("wardkeep_monitoring ").append(state.monitoring ? '1' : '0').append('\n');
    if (state.lastCheckMsecs) {
        appendFamily(out, "wardkeep_last_check_timestamp_seconds", "gauge",
                     "When Wardkeep last checked the running processes, in seconds since the Unix epoch.");
        out.append("wardkeep_last_check_timestamp_seconds ");
        appendSeconds(out, *state.lastCheckMsecs);
        out.append('\n');
    }
    if (state.intervalMinutes) {
        appendFamily(out, "wardkeep_interval_minutes", "gauge", "Minutes between two checks.");
        out.append("wardkeep_interval_minutes ");
        appendNumber(out, *state.intervalMinutes);
        out.append('\n');
    }

    const auto series = [&](std::string_view family, qsizetype i) {
        out.append(family).append('{').append(labels.labels(i));
        if (const int index = labels.index[size_t(i)]) {
            out.append(",index=\"");
            appendNumber(out, index);
            out.append('"');
        }
        out.append("} ");
    };
    const auto family = [&](std::string_view name, std::string_view type, std::string_view help,
                            auto hasSeries, auto value) {
        bool any = false;
        for (qsizetype i = 0; i < state.entries.size(); ++i) {
            const MetricsEntry& entry = state.entries[i];
            if (!hasSeries(entry))
                continue;
            if (!any)
                appendFamily(out, name, type, help);
            any = true;
            series(name, i);
            appendNumber(out, value(entry));
            out.append('\n');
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
    return out;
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
    m_latest = state;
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
    // Copies only: the state shares its text with ours, and the writer may be
    // gone before the job is.
    QThreadPool::globalInstance()->start([promise, state = *m_latest, path = filePath()] {
        const QByteArray bytes = formatMetrics(state);
        // The folder is the exporter's, and maybe others': a link at our
        // file's name is replaced, never followed.
        const auto written = FileReplacement::replace(path, bytes, {}, FileReplacement::Links::Replace);
        std::optional<QString> failure;
        if (const auto* f = std::get_if<FileReplacement::Failure>(&written))
            failure = QStringLiteral("The metrics file %1 cannot be written: %2").arg(path, f->reason());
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
