#include "desktop/SessionBusProbe.h"

#include "base/TextCleaning.h"

#include <QByteArrayList>
#include <QtEndian>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace wardkeep {

namespace {

using Clock = std::chrono::steady_clock;

// The calls the probe makes, by serial number.
constexpr quint32 HelloSerial = 1;
constexpr quint32 GetIdSerial = 2;

// Message types and header fields, as the D-Bus wire format numbers them.
constexpr char MethodCall = 1;
constexpr char MethodReturn = 2;
constexpr char Error = 3;
constexpr char PathField = 1;
constexpr char InterfaceField = 2;
constexpr char MemberField = 3;
constexpr char ReplySerialField = 5;
constexpr char DestinationField = 6;

// Far above anything a daemon sends a new client first; more is no bus.
constexpr quint32 MaxMessageSize = 1 << 20;

// %XX escapes, as D-Bus addresses write bytes outside the plain set.
QByteArray unescapeValue(const QByteArray& value)
{
    return QByteArray::fromPercentEncoding(value);
}

void padTo(QByteArray& bytes, int boundary)
{
    while (bytes.size() % boundary != 0)
        bytes.append('\0');
}

void appendUint32(QByteArray& bytes, quint32 value)
{
    const quint32 little = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char*>(&little), sizeof little);
}

// A method call to the bus daemon itself, with no arguments, in little-endian.
QByteArray busDaemonCall(quint32 serial, const QByteArray& member)
{
    QByteArray fields;
    const auto field = [&fields](char code, char type, const QByteArray& value) {
        padTo(fields, 8);
        fields.append(code).append('\1').append(type).append('\0');
        appendUint32(fields, quint32(value.size()));
        fields.append(value).append('\0');
    };
    field(PathField, 'o', "/org/freedesktop/DBus");
    field(InterfaceField, 's', "org.freedesktop.DBus");
    field(DestinationField, 's', "org.freedesktop.DBus");
    field(MemberField, 's', member);

    QByteArray message;
    message.append('l').append(MethodCall).append('\0').append('\1');
    appendUint32(message, 0); // no body
    appendUint32(message, serial);
    appendUint32(message, quint32(fields.size()));
    message.append(fields);
    padTo(message, 8);
    return message;
}

} // namespace

BusParse parseBusMessage(QByteArrayView bytes, BusMessageHeader* reply)
{
    using Parse = BusParse;
    if (bytes.size() < 16)
        return Parse::NeedMore;
    const auto* data = reinterpret_cast<const uchar*>(bytes.data());
    const bool little = data[0] == 'l';
    if ((!little && data[0] != 'B') || data[3] != 1)
        return Parse::Malformed;
    const auto uint32At = [&](qsizetype at) {
        return little ? qFromLittleEndian<quint32>(data + at) : qFromBigEndian<quint32>(data + at);
    };
    const quint32 bodyLength = uint32At(4);
    const quint32 fieldsLength = uint32At(12);
    if (bodyLength > MaxMessageSize || fieldsLength > MaxMessageSize)
        return Parse::Malformed;
    const qsizetype fieldsEnd = 16 + qsizetype(fieldsLength);
    reply->size = ((fieldsEnd + 7) & ~qsizetype(7)) + qsizetype(bodyLength);
    if (bytes.size() < reply->size)
        return Parse::NeedMore;

    reply->type = char(data[1]);
    reply->replySerial = 0;
    qsizetype at = 16;
    while (at < fieldsEnd) {
        at = (at + 7) & ~qsizetype(7);
        if (at + 4 > fieldsEnd || data[at + 1] != 1 || data[at + 3] != 0)
            return Parse::Malformed;
        const char code = char(data[at]);
        const char type = char(data[at + 2]);
        at += 4;
        switch (type) {
        case 's':
        case 'o':
            if (at + 4 > fieldsEnd)
                return Parse::Malformed;
            at += 4 + qsizetype(uint32At(at)) + 1;
            break;
        case 'g':
            at += 1 + qsizetype(data[at]) + 1;
            break;
        case 'u':
            if (at + 4 > fieldsEnd)
                return Parse::Malformed;
            if (code == ReplySerialField)
                reply->replySerial = uint32At(at);
            at += 4;
            break;
        default:
            return Parse::Malformed;
        }
        if (at > fieldsEnd)
            return Parse::Malformed;
    }
    return Parse::Complete;
}

namespace {

// One client connection, every wait on it ending at the same deadline.
class Connection
{
public:
    // Takes fd over; it must not block.
    Connection(int fd, Clock::time_point deadline) : m_fd(fd), m_deadline(deadline) {}
    ~Connection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return m_fd; }

    enum class Outcome { Done, TimedOut, Closed };

    Outcome send(const QByteArray& bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return Outcome::Closed;
            if (const Outcome waited = wait(POLLOUT); waited != Outcome::Done)
                return waited;
        }
        return Outcome::Done;
    }

    // One line of the login talk, without its CR LF.
    Outcome readLine(QByteArray* line)
    {
        qsizetype end;
        while ((end = m_pending.indexOf("\r\n")) < 0) {
            // No daemon says that much in one line.
            if (m_pending.size() > 4096)
                return Outcome::Closed;
            if (const Outcome got = receive(); got != Outcome::Done)
                return got;
        }
        *line = m_pending.left(end);
        m_pending.remove(0, end + 2);
        return Outcome::Done;
    }

    // The next message's header; false in *wellFormed when it is no D-Bus message.
    Outcome readMessage(BusMessageHeader* reply, bool* wellFormed)
    {
        for (;;) {
            switch (parseBusMessage(m_pending, reply)) {
            case BusParse::Complete:
                m_pending.remove(0, reply->size);
                *wellFormed = true;
                return Outcome::Done;
            case BusParse::Malformed:
                *wellFormed = false;
                return Outcome::Done;
            case BusParse::NeedMore:
                break;
            }
            if (const Outcome got = receive(); got != Outcome::Done)
                return got;
        }
    }

private:
    Outcome wait(short events)
    {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
            if (left <= 0)
                return Outcome::TimedOut;
            pollfd ready{m_fd, events, 0};
            const int n = ::poll(&ready, 1, int(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Outcome::Closed;
            if (n == 0)
                return Outcome::TimedOut;
            return Outcome::Done;
        }
    }

    Outcome receive()
    {
        for (;;) {
            // A peer that is always ahead of us (a stream of signals in place
            // of the answer) never lets a read block: the deadline is looked
            // at before each read, not only before each wait.
            if (Clock::now() >= m_deadline)
                return Outcome::TimedOut;
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                m_pending.append(buffer, got);
                return Outcome::Done;
            }
            if (got == 0 || (errno != EAGAIN && errno != EINTR))
                return Outcome::Closed;
            if (errno == EAGAIN) {
                if (const Outcome waited = wait(POLLIN); waited != Outcome::Done)
                    return waited;
            }
        }
    }

    int m_fd;
    Clock::time_point m_deadline;
    QByteArray m_pending;
};

BusCheck failed(Connection::Outcome outcome, const char* step)
{
    if (outcome == Connection::Outcome::TimedOut)
        return {BusAnswer::Silent, QStringLiteral("did not answer %1 in time").arg(QLatin1String(step))};
    return {BusAnswer::Broken, QStringLiteral("closed the connection at %1").arg(QLatin1String(step))};
}

BusCheck strange(const char* step, const QByteArray& said)
{
    // Only plain characters of it reach the terminal.
    QByteArray shown = said.left(60);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x7e || isControlCharacter(byte))
            c = '?';
    }
    return {BusAnswer::Broken,
            QStringLiteral("answered %1 with \"%2\"").arg(QLatin1String(step), QString::fromLatin1(shown))};
}

// Everything a library does on a new connection, as it does it.
BusCheck talkThrough(Connection& bus)
{
    using Outcome = Connection::Outcome;
    QByteArray line;

    // A NUL byte, then the EXTERNAL mechanism with our uid.
    const QByteArray login =
        QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::geteuid()).toHex() + "\r\n";
    if (Outcome o = bus.send(login); o != Outcome::Done)
        return failed(o, "the login");
    if (Outcome o = bus.readLine(&line); o != Outcome::Done)
        return failed(o, "the login");
    if (!line.startsWith("OK "))
        return strange("the login", line);

    // libdbus offers to pass file descriptors on every unix socket; either
    // answer lets it go on.
    if (Outcome o = bus.send("NEGOTIATE_UNIX_FD\r\n"); o != Outcome::Done)
        return failed(o, "the offer to pass file descriptors");
    if (Outcome o = bus.readLine(&line); o != Outcome::Done)
        return failed(o, "the offer to pass file descriptors");
    if (line != "AGREE_UNIX_FD" && !line.startsWith("ERROR"))
        return strange("the offer to pass file descriptors", line);

    // Hello makes us a client of the bus; the call after it shows that the
    // daemon goes on answering once Hello is through, as the first call of
    // every program it serves needs.
    if (Outcome o =
            bus.send("BEGIN\r\n" + busDaemonCall(HelloSerial, "Hello") + busDaemonCall(GetIdSerial, "GetId"));
        o != Outcome::Done)
        return failed(o, "Hello");
    bool helloAnswered = false;
    bool getIdAnswered = false;
    while (!helloAnswered || !getIdAnswered) {
        const char* step = helloAnswered ? "a call after Hello" : "Hello";
        BusMessageHeader reply;
        bool wellFormed = false;
        if (Outcome o = bus.readMessage(&reply, &wellFormed); o != Outcome::Done)
            return failed(o, step);
        if (!wellFormed)
            return {
                BusAnswer::Broken,
                QStringLiteral("sent something that is no D-Bus message after %1").arg(QLatin1String(step))};
        if (reply.type != MethodReturn && reply.type != Error)
            continue;
        if (reply.replySerial == HelloSerial) {
            if (reply.type == Error)
                return {BusAnswer::Broken, QStringLiteral("refused Hello")};
            helloAnswered = true;
        } else if (reply.replySerial == GetIdSerial) {
            // Even an error is an answer: the daemon is at work.
            getIdAnswered = true;
        }
    }
    return {BusAnswer::Answers, QString()};
}

} // namespace

BusCheck probeSessionBus(const QByteArray& address, Clock::time_point deadline)
{
    QByteArray path;
    bool abstract = false;
    if (address.isEmpty()) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return {};
        path = runtime + "/bus";
    } else {
        // The first of several addresses is the one tried first; a daemon
        // that hangs there holds the library up just the same.
        const QByteArray first = address.split(';').constFirst();
        const qsizetype colon = first.indexOf(':');
        if (colon < 0 || first.left(colon) != "unix")
            return {};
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
            return {};
    }

    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (std::size_t(path.size()) + offset >= sizeof where.sun_path)
        return {};
    std::memcpy(where.sun_path + offset, path.constData(), path.size());
    const socklen_t length =
        socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));

    Connection bus(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), deadline);
    if (bus.fd() < 0)
        return {};
    // A daemon that no longer accepts leaves its backlog full: EAGAIN.
    if (::connect(bus.fd(), reinterpret_cast<const sockaddr*>(&where), length) != 0) {
        if (errno == EAGAIN)
            return {BusAnswer::Silent, QStringLiteral("takes no more connections")};
        return {BusAnswer::Absent, QString()};
    }
    return talkThrough(bus);
}

BusCheck talkToBus(int fd, Clock::time_point deadline)
{
    Connection bus(fd, deadline);
    return talkThrough(bus);
}

} // namespace wardkeep
