#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A process of the test's own, under a name nothing else runs: a copy of
// sleep that the test starts and ends.
class OwnProcess
{
public:
    OwnProcess();
    ~OwnProcess();
    QString name() const { return m_name; }
    bool start();
    void stop();

private:
    QTemporaryDir m_dir;
    QString m_name;
    QString m_path;
    QProcess m_process;
};
