/*
 * Runs the real monitor, dispatcher and process watch inside a test and supplies the processes and
 * programs they act on. Watching wires the monitor to a hand-moved clock and keeps what it reports
 * in lists the tests read back; a test picks its options, moves the clock through tick() and
 * compares the lists. Sleepers and the script and player helpers put real executables in temporary
 * directories, and processesOf finds them again through /proc.
 */
#include "tests/monitor/MonitorTestSupport.h"

#include "engine/ProcessExitWatch.h"
#include "engine/ProgramLauncher.h"
#include "engine/WatchList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace wardkeep;

const QString Missing = QStringLiteral("wk-never-running-7f3e.bin");

QString ownName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower();
}

// With tags " - Not Found  - Exact Match " and program "/srv/x", the name "web" becomes "web - Not
// Found  - Exact Match  - /srv/x": the tags' last space and the separator's first give the double
// space.
QString entry(const QString& name, const char* tags, const QString& program)
{
    QString line = name + QString::fromLatin1(tags);
    if (!program.isEmpty())
        line += QStringLiteral(" - ") + program;
    return line;
}

// The order comes from WatchList itself, so the tests hold no second copy of its rule.
QStringList sorted(const QStringList& entries)
{
    WatchList list;
    list.assign(entries);
    return list.entries();
}

Watching::Watching(const QStringList& entries, const Options& options, ProcessSource* source)
{
    m_dispatcher = std::make_unique<AlertDispatcher>(
        m_window, m_home.path(), clock,
        AlertDispatcher::Outlets{[this](const AlertDispatcher::Mail& mail, AlertDispatcher::MailDone) {
                                     // Looked up at each mail, so a test may set sendMail after
                                     // construction.
                                     if (sendMail)
                                         sendMail(mail.text);
                                     else
                                         mails.append(mail.text);
                                 },
                                 [this](const HistoryEvent& event) { history.append(event.text); }});
    m_monitor = std::make_unique<Monitor>(clock, source ? *source : systemProcessSource(),
                                          createProcessExitWatch(), systemProgramLauncher(), *m_dispatcher);
    QObject::connect(m_monitor.get(), &Monitor::checkStarted,
                     [this](const QDateTime& at) { checks.append(at); });
    QObject::connect(m_monitor.get(), &Monitor::failed,
                     [this](const Failure& failure) { failures.append(failure); });
    QObject::connect(m_monitor.get(), &Monitor::intervalNotNumeric,
                     [this](const QString& text) { messages.append(text); });
    QObject::connect(m_monitor.get(), &Monitor::switchedOff, [this] { ++switchedOff; });
    // The signals are connected before this, so whatever the list or the options make the monitor
    // report is noted too.
    m_monitor->setWatchList(sorted(entries));
    choose(options);
}

Watching::~Watching()
{
    // The monitor goes first, as it was given the dispatcher, which in turn was given the window
    // and the clock.
    m_monitor.reset();
    delete m_window.form();
}

// Choices are built afresh on each call, so an option left clear is switched off, not kept from
// the call before.
void Watching::choose(const Options& options)
{
    m_monitor->setIntervalText(options.interval);
    AlertDispatcher::Choices choices;
    choices.switchOff = options.switchOff;
    const QString sound = options.soundFile.isEmpty()
                              ? QDir(programDir()).filePath(QStringLiteral("ding.wav"))
                              : options.soundFile;
    if (options.sound)
        choices.soundFile = sound;
    if (options.replay)
        choices.replayFile = sound;
    choices.mail = options.mail;
    m_monitor->setChoices(choices);
}

void Watching::tick()
{
    // The clock moves first: checked() compares the last check's stamp with the clock, and moving
    // it afterwards would make them differ.
    clock.advance();
    m_monitor->tick();
}

// The process ID and a running number, as in wk-server-4711-1, keep names apart between test
// programs running side by side and between objects in one.
Sleepers::Sleepers(int count)
    : m_name(QStringLiteral("wk-server-%1-%2").arg(QCoreApplication::applicationPid()).arg(++s_made))
{
    m_program = m_dir.filePath(m_name);
    QFile::copy(QStringLiteral("/bin/sleep"), m_program);
    for (int i = 0; i < count; ++i) {
        auto process = std::make_unique<QProcess>();
        process->start(m_program, {QStringLiteral("600")});
        // A process that did not start is dropped here, so count() can be less than asked for.
        if (process->waitForStarted())
            m_processes.push_back(std::move(process));
    }
}

Sleepers::~Sleepers()
{
    for (auto& process : m_processes) {
        process->kill();
        process->waitForFinished();
    }
}

// The ended process keeps its place, so the other indexes and count() stay as they were.
void Sleepers::end(size_t index)
{
    m_processes[index]->kill();
    m_processes[index]->waitForFinished();
}

bool CountingSource::snapshot(QStringList& names)
{
    ++snapshots;
    return systemProcessSource().snapshot(names);
}

bool CountingSource::snapshotRecords(QList<ProcessRecord>& processes, CommandLines commandLines)
{
    ++snapshots;
    return systemProcessSource().snapshotRecords(processes, commandLines);
}

QString markerProgram(const QString& dir, const QString& marker)
{
    const QString tool = QDir(dir).filePath(QStringLiteral("Mark It"));
    QFile file(tool);
    if (file.open(QIODevice::WriteOnly))
        file.write("#!/bin/sh\necho started > \"$1\"\n");
    // Closed before anyone runs it: Linux refuses to execute a file still open for writing.
    file.close();
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The quotes hold the path together across the space in "Mark It".
    return QStringLiteral("\"%1\" %2").arg(tool, marker);
}

QList<qint64> processesOf(const QString& program)
{
    QList<qint64> found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 id = pid.toLongLong(&numeric);
        // Names such as "self" are not numeric and fall out. An ended process not yet reaped has
        // no readable exe link, so it is not counted.
        if (numeric && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == program)
            found.append(id);
    }
    return found;
}

std::set<qint64> runningPlayers(const QString& programDir)
{
    const QList<qint64> players = processesOf(QDir(programDir).filePath(QStringLiteral("whx3")));
    return std::set<qint64>(players.begin(), players.end());
}

void installPlayer(const QString& programDir)
{
    // QFile::copy does not overwrite, so a file already there under either name stays.
    QFile::copy(QStringLiteral(WHX3_PATH), QDir(programDir).filePath(QStringLiteral("whx3")));
    QFile::copy(QStringLiteral(DING_PATH), QDir(programDir).filePath(QStringLiteral("ding.wav")));
}
