/*
 * Writes window properties straight to the X server over Qt's connection, doing nothing where
 * there is none. Both public functions end with a flush, because xcb otherwise keeps the requests
 * queued on the client's side.
 */
#include "desktop/X11WindowProperties.h"

#include "desktop/X11Connection.h"

#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace wardkeep {

namespace {

// Waits for the server's answer, one round trip for each name. The 0 lets the server create an
// atom it does not know yet; a failed request gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

void clearX11Title(QWidget& window)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    const xcb_window_t id = xcb_window_t(window.winId());
    const xcb_atom_t netName = internAtom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
    if (netName == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE)
        return;
    // Zero length leaves the property present but empty. The older WM_NAME is emptied too, for
    // window managers that read that one.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netName, utf8, 8, 0, "");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(connection);
}

void setX11Owner(QWidget& box, const QWidget& owner)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    const xcb_window_t id = xcb_window_t(owner.winId());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(box.winId()),
                        XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &id);
    xcb_flush(connection);
}

} // namespace wardkeep
