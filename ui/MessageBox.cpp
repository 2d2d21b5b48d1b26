#include "MessageBox.h"

#include <QApplication>

#include <algorithm>

namespace wardkeep {

namespace {

// A window kept above the others (the alert window) would hide a box that is
// not, and the user would be left with an alert whose box cannot be found.
bool anyTopmostWindowShown(const QWidget* except)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [except](const QWidget* window) {
        return window != except && window->isVisible() &&
               window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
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
    if (anyTopmostWindowShown(&box))
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Plain text: names and paths typed by the user must show as typed.
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
}

void showMessage(QWidget* parent, const QString& text)
{
    askQuestion(parent, QString::fromLatin1(ApplicationTitle), text, QMessageBox::Ok);
}

} // namespace wardkeep
