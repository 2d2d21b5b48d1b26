#pragma once

#include <QByteArray>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

// Ends a wait on a named pipe that the code under test must never wait on:
// past the deadline it opens the pipe for writing and closes it again, so a
// reader stuck in open() or read() sees the end of the file, and the test
// fails instead of hanging.
class PipeWatchdog
{
public:
    PipeWatchdog(QByteArray path, std::chrono::seconds deadline)
        : m_path(std::move(path)), m_thread([this, deadline] { watch(deadline); })
    {
    }

    ~PipeWatchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    PipeWatchdog(const PipeWatchdog&) = delete;
    PipeWatchdog& operator=(const PipeWatchdog&) = delete;

    bool fired() const { return m_fired; }

private:
    void watch(std::chrono::seconds deadline)
    {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, deadline, [this] { return m_stop; }))
            return;
        // A writer can open the pipe only while a reader has it open.
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop; })) {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                m_fired = true;
            }
        }
    }

    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};
