#include "MessageBox.h"

namespace wardkeep {

QMessageBox::StandardButton askQuestion(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, buttons, parent);
    // Plain text: names and paths typed by the user must show as typed.
    box.setTextFormat(Qt::PlainText);
    return QMessageBox::StandardButton(box.exec());
}

void showMessage(QWidget* parent, const QString& text)
{
    askQuestion(parent, QString::fromLatin1(ApplicationTitle), text, QMessageBox::Ok);
}

} // namespace wardkeep
