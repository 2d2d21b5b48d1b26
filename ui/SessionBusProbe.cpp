#include "SessionBusProbe.h"

#include <QByteArrayList>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace wardkeep {

namespace {

// %XX escapes, as D-Bus addresses write bytes outside the plain set.
QByteArray unescapeValue(const QByteArray& value)
{
    return QByteArray::fromPercentEncoding(value);
}

class Socket
{
public:
    Socket() : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

BusAnswer probeSessionBus(const QByteArray& address, std::chrono::milliseconds timeout)
{
    QByteArray path;
    bool abstract = false;
    if (address.isEmpty()) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return BusAnswer::Unknown;
        path = runtime + "/bus";
    } else {
        // The first of several addresses is the one tried first; a daemon
        // that hangs there holds the library up just the same.
        const QByteArray first = address.split(';').constFirst();
        const qsizetype colon = first.indexOf(':');
        if (colon < 0 || first.left(colon) != "unix")
            return BusAnswer::Unknown;
        for (const QByteArray& pair : first.mid(colon + 1).split(',')) {
            const qsizetype equals = pair.indexOf('=');
            const QByteArray key = pair.left(equals);
            if (key == "path") {
                path = unescapeValue(pair.mid(equals + 1));
            } else if (key == "abstract") {
                path = unescapeValue(pair.mid(equals + 1));
                abstract = true;
            }
        }
        if (path.isEmpty())
            return BusAnswer::Unknown;
    }

    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (std::size_t(path.size()) + offset >= sizeof where.sun_path)
        return BusAnswer::Unknown;
    std::memcpy(where.sun_path + offset, path.constData(), path.size());
    const socklen_t length =
        socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));

    Socket socket;
    if (socket.fd() < 0)
        return BusAnswer::Unknown;
    // A daemon that no longer accepts leaves its backlog full: EAGAIN.
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&where), length) != 0)
        return errno == EAGAIN ? BusAnswer::Silent : BusAnswer::Absent;

    // The greeting every client starts with: a NUL byte, then the EXTERNAL
    // mechanism with our uid. Any line back, accepted or rejected, means the
    // daemon's loop is running.
    const QByteArray greeting =
        QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + "\r\n";
    if (::send(socket.fd(), greeting.constData(), greeting.size(), MSG_NOSIGNAL) != greeting.size())
        return BusAnswer::Silent;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QByteArray answer;
    while (!answer.contains("\r\n")) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return BusAnswer::Silent;
        pollfd readable{socket.fd(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return BusAnswer::Silent;
        char buffer[256];
        const ssize_t got = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            return BusAnswer::Silent;
        }
        answer.append(buffer, got);
    }
    return BusAnswer::Answers;
}

} // namespace wardkeep
