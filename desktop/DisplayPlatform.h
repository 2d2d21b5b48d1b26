#pragma once

#include <QByteArray>

namespace wardkeep {

// The Qt platform sentrel asks for, from the session's display variables, or
// empty to leave the choice to Qt (or to the user's QT_QPA_PLATFORM).
//
// An X server (DISPLAY, XWayland included) is preferred: only an X11 window
// manager keeps the alert window above the others. A Wayland session without
// one gets the Wayland platform, rather than an X11 platform that has nothing
// to connect to and would end the program before its window shows.
QByteArray displayPlatform();

} // namespace wardkeep
