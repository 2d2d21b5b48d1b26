#pragma once

namespace wardkeep {

// Whether a notification area may be there to take a tray icon right now.
//
// Qt looks for a panel on the session bus (a StatusNotifierWatcher with a host
// registered) once a run, when the first tray icon is made or asked about, and
// keeps that answer: a panel that starts after that look is never used. On X11
// this answers first, from the X server (a system-tray selection owner) and
// from the bus (a watcher whose host is registered), so the window can put off
// Qt's look until there is something to find. False only when neither is there.
// On Wayland only the bus can have one, and is asked alone; on other platforms it
// cannot tell and answers true, leaving the look to Qt.
bool notificationAreaMayExist();

} // namespace wardkeep
