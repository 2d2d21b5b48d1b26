#include "ui/MessageBox.h"

#include "desktop/X11WindowProperties.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace wardkeep {

namespace {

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
