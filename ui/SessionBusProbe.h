#pragma once

#include <QByteArray>

#include <chrono>

namespace wardkeep {

// Whether the session bus answers at all, asked within a time limit before
// anything waits on it. libdbus, and QtDBus above it, wait for a bus's first
// answer for a minute or more, and Qt's accessibility bridge does so on the
// window thread while the first label is made; here the socket is opened and
// the daemon greeted by hand, which takes well under a millisecond on a live
// bus.
//
// address is a D-Bus address as DBUS_SESSION_BUS_ADDRESS holds it; empty for
// the one libdbus would use, $XDG_RUNTIME_DIR/bus. Only unix sockets can be
// greeted this way: for any other kind of address the answer is Unknown and
// the caller lets the bus library decide.
enum class BusAnswer {
    Answers,
    // Connected, or connecting, but no word within the time limit.
    Silent,
    // Nothing listens there: every library finds that out at once.
    Absent,
    Unknown,
};
BusAnswer probeSessionBus(const QByteArray& address, std::chrono::milliseconds timeout);

} // namespace wardkeep
