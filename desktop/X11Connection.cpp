/*
 * Borrows the X11 connection Qt already holds; callers must check for null and never disconnect it
 * themselves.
 */
#include "desktop/X11Connection.h"

#include <QGuiApplication>

namespace wardkeep {

xcb_connection_t* x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace wardkeep
