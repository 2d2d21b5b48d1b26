/*
 * Rewrites a hidden window's WM_HINTS so that its next mapping starts in the normal state, reading
 * the property first so that its other hints survive the write.
 */
#include "desktop/X11StartState.h"

#include "desktop/X11Connection.h"

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace wardkeep {

namespace {

// WM_HINTS as ICCCM lays it out: nine 32-bit fields, the flags first and the
// initial state third.
constexpr int HintFields = 9;
constexpr uint32_t StateHint = 1u << 1;
constexpr uint32_t NormalState = 1;

} // namespace

void clearIconicStartState(QWidget& window)
{
    if (window.isVisible())
        return;
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    const xcb_window_t id = xcb_window_t(window.winId());
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, HintFields),
        nullptr);
    // Zeros stand for a missing property or fields it lacks, so the full-length write below sends
    // no stray values.
    std::array<uint32_t, HintFields> hints{};
    if (reply && reply->format == 32)
        std::memcpy(hints.data(), xcb_get_property_value(reply),
                    std::min<size_t>(size_t(xcb_get_property_value_length(reply)), sizeof(hints)));
    std::free(reply);
    // Both must hold, since the state counts only with its flag set: flags 1 and state 1 still go
    // on, and become flags 3 and state 1.
    if ((hints[0] & StateHint) && hints[2] == NormalState)
        return;
    hints[0] |= StateHint;
    hints[2] = NormalState;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        HintFields, hints.data());
    xcb_flush(connection);
}

} // namespace wardkeep
