#pragma once

#include <QMessageBox>
#include <QString>

namespace wardkeep {

// The title every message of the program bears unless it has one of its own.
inline constexpr char ApplicationTitle[] = "Sentrel 2.1";

// A message with an OK button under the program's title. Like every box of
// the program it blocks only its parent window, and comes up above a window
// kept on top, such as the alert window.
void showMessage(QWidget* parent, const QString& text);

// A question, shown as the messages are; returns the button pressed.
QMessageBox::StandardButton askQuestion(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons);

} // namespace wardkeep
