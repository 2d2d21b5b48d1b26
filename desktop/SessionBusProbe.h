#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>

namespace wardkeep {

// Whether the session bus lets a client all the way in, asked within a time
// limit before anything waits on it. libdbus, and QtDBus above it, wait for
// each step of a connection for 25 s or more, on the window thread, and Qt's
// own helpers (the accessibility bridge, the tray) connect while the first
// window is made. Here the socket is opened and the whole connection a
// library makes is gone through by hand: the login (AUTH EXTERNAL), the offer
// to pass file descriptors, then Hello and one ordinary call to the daemon.
// On a live bus that takes well under a millisecond.
//
// address is a D-Bus address as DBUS_SESSION_BUS_ADDRESS holds it; empty for
// the one libdbus would use, $XDG_RUNTIME_DIR/bus. Only unix sockets can be
// checked this way: for any other kind of address the answer is Unknown and
// the caller lets the bus library decide.
enum class BusAnswer {
    Answers,
    // Connected, or connecting, but some step got no answer in time.
    Silent,
    // It closed the connection, refused a step or said something no bus says.
    Broken,
    // Nothing listens there: every library finds that out at once.
    Absent,
    Unknown,
};

struct BusCheck
{
    BusAnswer answer = BusAnswer::Unknown;
    // For Silent and Broken: what the bus did, to follow "the session bus ...".
    QString detail;
};

BusCheck probeSessionBus(const QByteArray& address, std::chrono::steady_clock::time_point deadline);

// What reads the other side's bytes, open so that a fuzz target can feed it
// any: whatever listens on the socket may send anything.

// The same walk over a non-blocking socket that is connected already; it
// closes fd.
BusCheck talkToBus(int fd, std::chrono::steady_clock::time_point deadline);

// The header of the first D-Bus message in bytes: its type, the serial it
// answers (0 for none) and how many bytes the whole message takes. Only the
// header fields a daemon sends are understood.
struct BusMessageHeader
{
    char type = 0;
    quint32 replySerial = 0;
    qsizetype size = 0;
};
enum class BusParse { Complete, NeedMore, Malformed };
BusParse parseBusMessage(QByteArrayView bytes, BusMessageHeader* header);

} // namespace wardkeep
