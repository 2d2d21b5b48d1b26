/*
 * Runs a private copy of sleep from a temporary folder; destruction ends it if the test has not.
 */
#include "tests/support/OwnProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

OwnProcess::OwnProcess()
{
    static int count = 0;
    // The process id separates test programs running side by side, the counter objects within one:
    // wk-back-4242-1, then wk-back-4242-2.
    m_name = QStringLiteral("wk-back-%1-%2").arg(QCoreApplication::applicationPid()).arg(++count);
    m_path = QDir(m_dir.path()).filePath(m_name);
    QFile::copy(QStringLiteral("/bin/sleep"), m_path);
}

OwnProcess::~OwnProcess()
{
    stop();
}

bool OwnProcess::start()
{
    m_process.start(m_path, {QStringLiteral("600")});
    return m_process.waitForStarted();
}

void OwnProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}
