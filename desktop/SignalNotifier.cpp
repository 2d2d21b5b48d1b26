#include "desktop/SignalNotifier.h"

#include "base/SystemError.h"

#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace wardkeep {

namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int signalNumber)
{
    // Only async-signal-safe calls here. A full pipe (a flood of signals)
    // drops the byte; the ones already queued bring the same news.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

std::optional<QString> SignalNotifier::install()
{
    if (pipeFds[0] >= 0)
        return std::nullopt;
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return errnoText(errno);

    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
        // Started under nohup, or in the background of a script, the caller
        // asked for SIGHUP or SIGINT to be ignored; keep it so.
        struct sigaction previous
        {
        };
        if (signalNumber != SIGTERM && signalNumber != SIGUSR1 &&
            ::sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            return errnoText(errno);
    }
    return std::nullopt;
}

SignalNotifier::SignalNotifier(QObject* parent) : QObject(parent)
{
    if (pipeFds[0] < 0)
        return;
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalNotifier::readPending);
}

void SignalNotifier::readPending()
{
    unsigned char bytes[64];
    ssize_t count;
    while ((count = ::read(pipeFds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (bytes[i] == SIGUSR1) {
                Q_EMIT showWindow();
            } else {
                m_terminationRequested = true;
                Q_EMIT terminate(bytes[i]);
            }
        }
    }
}

} // namespace wardkeep
