#include "engine/ProcessSnapshot.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace wardkeep {

QString exeNameFromPath(const QString& path)
{
    qsizetype start = 0;
    for (qsizetype i = path.size(); i-- > 0;) {
        const QChar c = path[i];
        if (c == u'/' || c == u'\\') {
            start = i + 1;
            break;
        }
    }
    return QStringView(path).sliced(start).toString().toLower();
}

namespace {

// A name's sort key: its first eight bytes read as one big-endian number,
// zero-padded, which decides nearly every comparison without a look at the
// bytes. No name holds a zero byte, so a shorter name pads below any byte a
// longer one has there.
struct Key
{
    quint64 prefix;
    const char* bytes;
    quint32 length;
    quint32 process;
};

constexpr quint32 PrefixBytes = 8;

Key keyOf(const std::string& names, const RawProcessList::Process& process, quint32 index)
{
    const char* bytes = names.data() + process.nameStart;
    quint64 prefix = 0;
    for (quint32 i = 0; i < PrefixBytes; ++i)
        prefix = (prefix << 8) | (i < process.nameLength ? static_cast<unsigned char>(bytes[i]) : 0u);
    return {prefix, bytes, process.nameLength, index};
}

// The order of QStringView::compare on the same names, as long as they are
// ASCII: byte order and UTF-16 code-unit order agree there.
int compareNames(const Key& a, const Key& b)
{
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix ? -1 : 1;
    if (a.length > PrefixBytes && b.length > PrefixBytes) {
        if (const int byBytes = std::memcmp(a.bytes + PrefixBytes, b.bytes + PrefixBytes,
                                            std::min(a.length, b.length) - PrefixBytes);
            byBytes != 0)
            return byBytes;
    }
    return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
}

// Two command lines in the order QStringView::compare gives their strings,
// as long as both are ASCII.
int compareLines(const RawProcessList& raw, const RawProcessList::Process& a,
                 const RawProcessList::Process& b)
{
    const char* bytes = raw.commandLineBytes().data();
    if (const int byBytes =
            std::memcmp(bytes + a.lineStart, bytes + b.lineStart, std::min(a.lineLength, b.lineLength));
        byBytes != 0)
        return byBytes;
    return a.lineLength == b.lineLength ? 0 : (a.lineLength < b.lineLength ? -1 : 1);
}

// Every command line made a string, by its place among the processes, for
// an order that bytes cannot give.
QStringList decodedLines(const RawProcessList& raw)
{
    QStringList lines;
    lines.reserve(qsizetype(raw.processes().size()));
    for (const RawProcessList::Process& process : raw.processes())
        lines.append(raw.commandLine(process));
    return lines;
}

// Sorts an ASCII-only list as its bytes and makes one string per distinct
// name, shared by every process of that name. The comparison answers as the
// string one does, so std::sort leaves equal names in the same order too.
void sortAsBytes(const RawProcessList& raw, std::vector<Key>& keys, bool withCommandLines, QStringList& names,
                 QList<qint64>* pids, QStringList* commandLines)
{
    const std::vector<RawProcessList::Process>& processes = raw.processes();
    keys.clear();
    keys.reserve(processes.size());
    for (size_t i = 0; i < processes.size(); ++i)
        keys.push_back(keyOf(raw.names(), processes[i], quint32(i)));
    const bool linesAsBytes = withCommandLines && raw.commandLinesAsciiOnly();
    QStringList lines = withCommandLines && !linesAsBytes ? decodedLines(raw) : QStringList();
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (const int byName = compareNames(a, b); byName != 0)
            return byName < 0;
        if (linesAsBytes)
            return compareLines(raw, processes[a.process], processes[b.process]) < 0;
        return withCommandLines && QStringView(lines[a.process]) < QStringView(lines[b.process]);
    });
    names.reserve(qsizetype(keys.size()));
    if (pids != nullptr)
        pids->reserve(qsizetype(keys.size()));
    if (withCommandLines)
        commandLines->reserve(qsizetype(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
        const Key& key = keys[i];
        if (i > 0 && compareNames(keys[i - 1], key) == 0)
            names.append(names.constLast());
        else
            names.append(QString::fromLatin1(key.bytes, qsizetype(key.length)));
        if (pids != nullptr)
            pids->append(processes[key.process].pid);
        if (linesAsBytes)
            commandLines->append(raw.commandLine(processes[key.process]));
        else if (withCommandLines)
            commandLines->append(std::move(lines[key.process]));
    }
}

// Each name lower-cased once, beside its place among the processes: the
// sort moves these small pairs and never the command lines.
struct Row
{
    QString name;
    qsizetype process;
};

// The same code-unit order as the names alone, so both lists show the
// programs in the same places; equal names by command line when asked.
void sortRows(std::vector<Row>& rows, const QStringList* commandLines)
{
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        if (const int byName = QStringView(a.name).compare(QStringView(b.name)); byName != 0)
            return byName < 0;
        return commandLines != nullptr &&
               QStringView((*commandLines)[a.process]) < QStringView((*commandLines)[b.process]);
    });
}

// A list with a name outside ASCII: every name made a string and lowered
// as QString::toLower does, then sorted as strings.
void sortAsStrings(const RawProcessList& raw, bool withCommandLines, QStringList& names, QList<qint64>* pids,
                   QStringList* commandLines)
{
    const std::vector<RawProcessList::Process>& processes = raw.processes();
    std::vector<Row> rows;
    rows.reserve(processes.size());
    for (size_t i = 0; i < processes.size(); ++i) {
        const RawProcessList::Process& process = processes[i];
        rows.push_back(
            {QString::fromLocal8Bit(raw.names().data() + process.nameStart, qsizetype(process.nameLength))
                 .toLower(),
             qsizetype(i)});
    }
    QStringList lines = withCommandLines ? decodedLines(raw) : QStringList();
    sortRows(rows, withCommandLines ? &lines : nullptr);
    names.reserve(qsizetype(rows.size()));
    if (pids != nullptr)
        pids->reserve(qsizetype(rows.size()));
    if (withCommandLines)
        commandLines->reserve(qsizetype(rows.size()));
    for (Row& row : rows) {
        names.append(std::move(row.name));
        if (pids != nullptr)
            pids->append(processes[size_t(row.process)].pid);
        if (withCommandLines)
            commandLines->append(std::move(lines[row.process]));
    }
}

// What a snapshot works in, kept for the next one on the same thread. Made
// afresh, its pages come from the kernel a fault at a time on every
// snapshot, and with command lines those faults cost more than the sort.
// What a burst of processes swells beyond KeptBytes is let go again.
struct Workspace
{
    RawProcessList raw;
    std::vector<Key> keys;
    bool inUse = false;
};

class BorrowedWorkspace
{
public:
    static constexpr size_t KeptBytes = size_t(16) << 20;

    BorrowedWorkspace()
    {
        thread_local Workspace kept;
        // A source that took a snapshot of its own while giving one would
        // find the kept one in use; it works in one of its own.
        if (!kept.inUse) {
            m_kept = &kept;
            kept.inUse = true;
        }
    }
    ~BorrowedWorkspace()
    {
        if (m_kept == nullptr)
            return;
        m_kept->raw.clear();
        m_kept->keys.clear();
        if (m_kept->raw.capacityBytes() + m_kept->keys.capacity() * sizeof(Key) > KeptBytes) {
            m_kept->raw = RawProcessList();
            m_kept->keys = std::vector<Key>();
        }
        m_kept->inUse = false;
    }
    BorrowedWorkspace(const BorrowedWorkspace&) = delete;
    BorrowedWorkspace& operator=(const BorrowedWorkspace&) = delete;

    Workspace& get() { return m_kept != nullptr ? *m_kept : m_own; }

private:
    Workspace* m_kept = nullptr;
    Workspace m_own;
};

void sortRaw(Workspace& work, bool withCommandLines, QStringList& names, QList<qint64>* pids,
             QStringList* commandLines)
{
    if (work.raw.asciiOnly())
        sortAsBytes(work.raw, work.keys, withCommandLines, names, pids, commandLines);
    else
        sortAsStrings(work.raw, withCommandLines, names, pids, commandLines);
}

} // namespace

bool enumerateProcesses(ProcessSource& source, QStringList& processList)
{
    processList.clear();
    BorrowedWorkspace work;
    switch (source.snapshotRaw(work.get().raw, CommandLines::Skip)) {
    case ProcessSource::RawSnapshot::Taken:
        sortRaw(work.get(), false, processList, nullptr, nullptr);
        return true;
    case ProcessSource::RawSnapshot::Failed:
        return false;
    case ProcessSource::RawSnapshot::NotOffered:
        break;
    }
    QStringList names;
    if (!source.snapshot(names))
        return false;
    processList.reserve(names.size());
    for (const QString& name : names) {
        QString exe = exeNameFromPath(name);
        if (!exe.isEmpty())
            processList.append(std::move(exe));
    }
    // Every name is lower case already, so a plain code-unit order is the
    // case-insensitive order the list box keeps, and costs a fraction of a
    // collator's comparison on every refresh.
    std::sort(processList.begin(), processList.end());
    return true;
}

bool enumerateProcesses(ProcessSource& source, CommandLines commandLines, ProcessTable& table)
{
    table.names.clear();
    table.commandLines.clear();
    table.pids.clear();
    const bool withCommandLines = commandLines == CommandLines::Read;
    BorrowedWorkspace work;
    switch (source.snapshotRaw(work.get().raw, commandLines)) {
    case ProcessSource::RawSnapshot::Taken:
        sortRaw(work.get(), withCommandLines, table.names, &table.pids, &table.commandLines);
        return true;
    case ProcessSource::RawSnapshot::Failed:
        return false;
    case ProcessSource::RawSnapshot::NotOffered:
        break;
    }
    QList<ProcessRecord> records;
    if (!source.snapshotRecords(records, commandLines))
        return false;
    std::vector<Row> rows;
    rows.reserve(size_t(records.size()));
    for (qsizetype i = 0; i < records.size(); ++i) {
        QString name = exeNameFromPath(records[i].name);
        if (!name.isEmpty())
            rows.push_back({std::move(name), i});
    }
    QStringList lines;
    if (withCommandLines) {
        lines.reserve(records.size());
        for (ProcessRecord& record : records)
            lines.append(std::move(record.commandLine));
    }
    sortRows(rows, withCommandLines ? &lines : nullptr);
    table.names.reserve(qsizetype(rows.size()));
    table.pids.reserve(qsizetype(rows.size()));
    if (withCommandLines)
        table.commandLines.reserve(qsizetype(rows.size()));
    for (Row& row : rows) {
        table.names.append(std::move(row.name));
        table.pids.append(records[row.process].pid);
        if (withCommandLines)
            table.commandLines.append(std::move(lines[row.process]));
    }
    return true;
}

} // namespace wardkeep
