#pragma once

#include <QMessageBox>
#include <QString>

namespace wardkeep {

// The title every message of the program bears unless it has one of its own.
inline constexpr char ApplicationTitle[] = "Sentrel 2.1";

// A modal message with an OK button under the program's title.
void showMessage(QWidget* parent, const QString& text);

// A modal question; returns the button pressed.
QMessageBox::StandardButton askQuestion(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons);

} // namespace wardkeep
