#pragma once

class QWidget;

namespace wardkeep {

// Properties written onto a window's X11 counterpart where Qt has no word for
// them. Both do nothing on any platform but X11.

// On X11 Qt gives a window with an empty title the application's name. A box
// meant to bear no title gets its empty title written onto the window itself.
void clearX11Title(QWidget& window);

// Tells an X11 window manager which window the box belongs to; Qt's own idea
// of it, which decides what the box blocks, stays as it is.
void setX11Owner(QWidget& box, const QWidget& owner);

} // namespace wardkeep
