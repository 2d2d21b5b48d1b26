#pragma once

#include <xcb/xcb.h>

namespace wardkeep {

// The X11 connection the window runs on, or null on any other platform.
// Qt's X11 interface may answer with no connection behind it on others
// (offscreen among them), so the platform's name is asked first.
xcb_connection_t* x11Connection();

} // namespace wardkeep
