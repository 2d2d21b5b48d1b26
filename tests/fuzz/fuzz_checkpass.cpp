// The check pass against a walk written straight from the rules users know.
//
// Input: text lines. The lines before a line "==" are watch entries, the
// rest are the processes the process source hands out: a path, and after a
// tab the process's command line (none when there is no tab). The pass runs
// three ways (as the tick runs it, with its lookups built from the first
// entry, and with them built part-way through) and each must decide exactly
// as the plain walk does.

#include "engine/CheckPass.h"
#include "engine/ProcessSource.h"
#include "engine/ProgramLauncher.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace wardkeep;

namespace {

struct Listed
{
    QString path;
    QString commandLine;
};

QList<Listed> listedProcesses(const QStringList& lines)
{
    QList<Listed> listed;
    for (const QString& line : lines) {
        const qsizetype tab = line.indexOf(u'\t');
        listed.append(tab < 0 ? Listed{line, QString()} : Listed{line.left(tab), line.mid(tab + 1)});
    }
    return listed;
}

class ListedProcesses : public ProcessSource
{
public:
    explicit ListedProcesses(QList<Listed> listed) : m_listed(std::move(listed)) {}

    bool snapshot(QStringList& names) override
    {
        names.clear();
        for (const Listed& process : m_listed)
            names.append(process.path);
        return true;
    }

    bool snapshotRecords(QList<ProcessRecord>& processes, CommandLines commandLines) override
    {
        processes.clear();
        for (const Listed& process : m_listed)
            processes.append(
                {process.path, commandLines == CommandLines::Read ? process.commandLine : QString(), -1});
        return true;
    }

private:
    QList<Listed> m_listed;
};

// Records what it is asked to start; a command line ending in "?" stands for
// a program that cannot be started.
class RecordingLauncher : public ProgramLauncher
{
public:
    std::optional<QString> start(const QString& commandLine, qint64* pid) override
    {
        if (pid)
            *pid = -1;
        started.append(commandLine);
        if (commandLine.endsWith(u'?'))
            return QStringLiteral("cannot start %1").arg(commandLine);
        return std::nullopt;
    }

    QStringList started;
};

struct Decision
{
    bool alert = false;
    int index = -1;
    bool failure = false;
    QString currentEntry;
    std::optional<QString> program;
    // Every entry whose condition holds, up to the end or an entry that
    // cannot be read, with the program each starts.
    QList<int> held;
    QStringList started;
};

QString trimmedOfSpaces(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u' ')
        ++begin;
    while (end > begin && text[end - 1] == u' ')
        --end;
    return text.mid(begin, end - begin);
}

// A process as the walk sees it: its name, and the text a Command Line entry
// searches (the command line in lower case, or the name where there is none).
struct Seen
{
    QString name;
    QString commandLine;
};

// The name a process is listed under: the last part of its path, "/" or "\"
// ending a folder, in lower case; a path ending in a separator lists nothing.
QList<Seen> seenProcesses(const QList<Listed>& listed, bool withCommandLines)
{
    QList<Seen> seen;
    for (const Listed& process : listed) {
        const qsizetype cut = std::max(process.path.lastIndexOf(u'/'), process.path.lastIndexOf(u'\\'));
        const QString name = process.path.mid(cut + 1).toLower();
        if (name.isEmpty())
            continue;
        const bool hasLine = withCommandLines && !process.commandLine.isEmpty();
        seen.append({name, hasLine ? process.commandLine.toLower() : name});
    }
    return seen;
}

QStringList namesOf(const QList<Seen>& seen)
{
    QStringList names;
    for (const Seen& process : seen)
        names.append(process.name);
    return names;
}

// Every entry in order: lower-cased, split at every " - "; the first field
// is the name, the second the condition, the third the match mode. Every
// entry whose condition holds is held and the first of them decides; an
// entry that cannot be read ends the walk, failing it when none held.
Decision plainWalk(const QStringList& entries, const QList<Seen>& processes)
{
    Decision d;
    const QString separator = QStringLiteral(" - ");
    for (int i = 0; i < entries.size(); ++i) {
        const QString lower = entries[i].toLower();
        if (lower.isEmpty())
            continue;
        const QStringList fields = lower.split(separator);
        const auto stop = [&](bool failed) {
            if (!d.held.isEmpty())
                return d;
            d.index = i;
            d.currentEntry = lower;
            d.failure = failed;
            d.alert = !failed;
            return d;
        };
        if (fields.size() < 2)
            return stop(true);
        const QString condition = trimmedOfSpaces(fields[1]);
        if (condition != u"found" && condition != u"not found")
            continue;
        bool running = false;
        if (!processes.isEmpty()) {
            if (fields.size() < 3)
                return stop(true);
            const QString mode = trimmedOfSpaces(fields[2]);
            for (const Seen& process : processes) {
                const bool matches = mode == u"exact match"    ? process.name == fields[0]
                                     : mode == u"command line" ? process.commandLine.contains(fields[0])
                                                               : process.name.contains(fields[0]);
                if (matches) {
                    running = true;
                    break;
                }
            }
        }
        if (running != (condition == u"found"))
            continue;
        const QStringList asTyped = entries[i].split(separator);
        std::optional<QString> program;
        if (condition == u"not found" && asTyped.size() == 4)
            program = asTyped[3];
        if (d.held.isEmpty()) {
            d.program = program;
            stop(false);
        }
        d.held.append(i);
        if (program)
            d.started.append(*program);
    }
    return d;
}

[[noreturn]] void disagree(const char* what, const QStringList& entries, const QStringList& paths)
{
    std::fprintf(stderr, "check pass and plain walk disagree on %s\nentries:\n", what);
    for (const QString& e : entries)
        std::fprintf(stderr, "  [%s]\n", e.toUtf8().constData());
    std::fprintf(stderr, "processes:\n");
    for (const QString& p : paths)
        std::fprintf(stderr, "  [%s]\n", p.toUtf8().constData());
    std::abort();
}

void expectSame(const CheckOutcome& got, const Decision& want, const QStringList& entries,
                const QStringList& paths)
{
    if (got.alertRaised != want.alert)
        disagree("the alert", entries, paths);
    if (got.entryIndex != want.index)
        disagree("the deciding entry", entries, paths);
    if (got.failure.has_value() != want.failure)
        disagree("a failure", entries, paths);
    if (got.currentEntry != want.currentEntry)
        disagree("the current entry", entries, paths);
    if (got.program != want.program)
        disagree("the program", entries, paths);
    QList<int> held;
    for (const HeldEntry& entry : got.held)
        held.append(entry.entryIndex);
    if (held != want.held)
        disagree("the entries held", entries, paths);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).split(u'\n');
    const qsizetype split = lines.indexOf(QStringLiteral("=="));
    const QStringList entries = split < 0 ? lines : lines.mid(0, split);
    const QStringList paths = split < 0 ? QStringList() : lines.mid(split + 1);
    const QList<Listed> listed = listedProcesses(paths);
    const QStringList processes = namesOf(seenProcesses(listed, false));

    Decision want = plainWalk(entries, seenProcesses(listed, true));

    ListedProcesses source(listed);
    RecordingLauncher launcher;
    QStringList processList;
    const CheckOutcome run = checkRun(entries, source, launcher, processList);
    if (!run.snapshotTaken)
        disagree("whether a snapshot was taken", entries, paths);
    QStringList sortedNames = processes;
    sortedNames.sort();
    if (processList != sortedNames)
        disagree("the process list", entries, paths);

    // The tick starts the program of every entry held; one that cannot
    // start leaves the alert standing, with the reason beside it.
    if (launcher.started != want.started)
        disagree("what was started", entries, paths);
    if (run.startFailure.has_value() != (want.program && want.program->endsWith(u'?')))
        disagree("whether the program failed to start", entries, paths);
    expectSame(run, want, entries, paths);

    // The lookups built at once, and part-way through the list, over names
    // alone: a Command Line entry then looks at the names.
    want = plainWalk(entries, seenProcesses(listed, false));
    expectSame(detail::evaluateWatchList(entries, processList, {0, 0}), want, entries, paths);
    const int midway = int(size % size_t(entries.size() + 2));
    // The order of the names must not matter either.
    expectSame(detail::evaluateWatchList(entries, processes, {midway, int(size / 3 % 4)}), want, entries,
               paths);
    return 0;
}
