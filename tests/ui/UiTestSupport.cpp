/*
 * Answers message boxes by polling for them, and brings up a Form1 in a test's home. An answerer
 * must exist before the call that opens a modal box: that call blocks in the box's own event loop,
 * where the timer goes on firing.
 */
#include "tests/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>

MessageBoxAnswerer::MessageBoxAnswerer(QList<QMessageBox::StandardButton> answers)
    : m_answers(std::move(answers))
{
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxAnswerer::look);
    m_timer.start(5);
}

void MessageBoxAnswerer::look()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    seen.append({box->windowTitle(), box->text(), box->standardButtons()});
    const QMessageBox::StandardButton answer = m_answers.isEmpty() ? QMessageBox::Ok : m_answers.takeFirst();
    QAbstractButton* button = box->button(answer);
    // A box without the wanted button gets its first one pressed, since an unanswered box would
    // block the test.
    if (!button)
        button = box->buttons().value(0);
    button->click();
}

TestForm::TestForm(const TestHome& home, const QByteArray& dataTxt,
                   const std::function<void(wardkeep::Form1::Setup&)>& adjust)
{
    if (!dataTxt.isEmpty()) {
        QFile file(QDir(home.programDir()).filePath(QStringLiteral("Data.txt")));
        if (file.open(QIODevice::WriteOnly))
            file.write(dataTxt);
    }
    wardkeep::Form1::Setup setup;
    setup.programDirectory = home.programDir();
    setup.listWait = {};
    // Runs after the defaults above, so it can override them.
    if (adjust)
        adjust(setup);
    m_form = std::make_unique<wardkeep::Form1>(std::move(setup));
    m_form->startUp();
    m_form->show();
    m_form->tellStartUpProblems();
}

TestForm::~TestForm()
{
    delete alert();
}
