/*
 * Gives tests live processes to find by name, path or pid. Construction puts one executable in a
 * temporary folder, each successful start runs it once more, and destruction ends whatever still
 * runs before the folder goes.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// Real processes under a name no other process has: copies of wk_probe.
class RunningProbes
{
public:
    RunningProbes()
    {
        static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        m_name = QStringLiteral("WkProbe");
        // Seven fixed letters and eight random ones make 15, the longest process name Linux keeps
        // whole in comm.
        for (int i = 0; i < 8; ++i)
            m_name += QLatin1Char(Letters[QRandomGenerator::global()->bounded(52)]);
        m_path = m_dir.filePath(m_name);
        QFile::copy(QStringLiteral(WK_PROBE), m_path);
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    ~RunningProbes() { stopAll(); }

    // Starts one more copy; true once it runs the copied program.
    bool start(const QStringList& arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        process->start(m_path, arguments);
        if (!process->waitForStarted())
            return false;
        // Only a started process is kept, so a failed start shifts no index.
        m_processes.push_back(std::move(process));
        return true;
    }

    // Kills one copy and waits until it has ended.
    void stop(size_t index)
    {
        // The ended process keeps its slot, so other indexes stay valid; pids() then reports 0 for
        // it. The index must belong to a successful start.
        m_processes[index]->kill();
        m_processes[index]->waitForFinished();
    }

    QList<qint64> pids() const
    {
        QList<qint64> ids;
        for (const auto& process : m_processes)
            ids.append(process->processId());
        return ids;
    }

    void stopAll()
    {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished();
        }
        // The executable remains, so start() works again, counting from index 0.
        m_processes.clear();
    }

    QString name() const { return m_name; }
    QString path() const { return m_path; }
    QString dirPath() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_name;
    QString m_path;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};
