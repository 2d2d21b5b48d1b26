#pragma once

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Libraries talk on standard error (mpg123 inside libsndfile reports every damaged frame, ALSA
// lists every card it cannot find, SDL's own drivers announce themselves), while the player
// promises one line at most, and only its own. For as long as one of these lives, whatever is
// written to standard error is thrown away.
class QuietStderr
{
public:
    QuietStderr()
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_saved >= 0 && null >= 0)
            ::dup2(null, STDERR_FILENO);
        if (null >= 0)
            ::close(null);
    }
    ~QuietStderr()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int m_saved = -1;
};
