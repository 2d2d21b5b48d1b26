#pragma once

class QWidget;

namespace wardkeep {

// Qt marks a window it minimizes as one to be mapped iconified (WM_HINTS) and
// leaves that mark in place when the window manager restores the window from
// the taskbar. Hidden into the tray afterwards and shown again, the window
// would then come back as a taskbar entry only. This sets the mark back to
// normal on a window that is not shown; elsewhere than on X11 it does nothing.
void clearIconicStartState(QWidget& window);

} // namespace wardkeep
