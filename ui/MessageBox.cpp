#include "MessageBox.h"

#include "X11Connection.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace wardkeep {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// On X11 Qt gives a window with an empty title the application's name. A box
// meant to bear no title gets its empty title written onto the window itself.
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
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netName, utf8, 8, 0, "");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(connection);
}

// A window kept above the others (the alert window), or null.
QWidget* topmostWindowShown(const QWidget* except)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    const auto found = std::find_if(windows.cbegin(), windows.cend(), [except](const QWidget* window) {
        return window != except && window->isVisible() &&
               window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    });
    return found == windows.cend() ? nullptr : *found;
}

// Tells an X11 window manager which window the box belongs to; Qt's own
// idea of it, which decides what the box blocks, stays as it is.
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

// X11 window managers stack a modal box with the window it belongs to: the
// box of the main window would go under a window kept on top however it is
// flagged. Told that the box belongs to the window on top, the manager puts
// it above that one. Once that window is gone the box goes back to its own,
// so the manager again sends a click on the main window to the box.
void stackOver(QWidget& box, QWidget& topmost)
{
    setX11Owner(box, topmost);
    box.raise();
    QObject::connect(&topmost, &QObject::destroyed, &box, [&box] {
        if (QWidget* owner = box.parentWidget())
            setX11Owner(box, *owner->window());
    });
}

} // namespace

QMessageBox::StandardButton askQuestion(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, buttons, parent);
    // The box holds up its own window only: the alert window's OK must work
    // while a box waits for an answer. Flags are set first, before anything
    // makes the platform window they would have to replace.
    box.setWindowModality(Qt::WindowModal);
    if (QWidget* topmost = topmostWindowShown(&box)) {
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        QTimer::singleShot(0, &box, [&box, topmost = QPointer<QWidget>(topmost)] {
            if (topmost && topmost->isVisible())
                stackOver(box, *topmost);
        });
    }
    // Plain text: names and paths typed by the user must show as typed.
    box.setTextFormat(Qt::PlainText);
    if (title.isEmpty())
        clearX11Title(box);
    return QMessageBox::StandardButton(box.exec());
}

void showMessage(QWidget* parent, const QString& text)
{
    askQuestion(parent, QString::fromLatin1(ApplicationTitle), text, QMessageBox::Ok);
}

} // namespace wardkeep
