#pragma once

#include "tests/support/OwnProcess.h"

#include <QDateTime>
#include <QMessageBox>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include "tests/support/SteppedClock.h"
#include "tests/support/TestHome.h"
#include "ui/Form1.h"

#include <functional>
#include <memory>

// Answers the modal message boxes that appear while it lives, the way a user
// would: it notes what each one said and presses the next button in line.
class MessageBoxAnswerer : public QObject
{
    Q_OBJECT

public:
    struct Seen
    {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
    };

    explicit MessageBoxAnswerer(QList<QMessageBox::StandardButton> answers = {});

    QList<Seen> seen;

private:
    void look();

    QList<QMessageBox::StandardButton> m_answers;
    QTimer m_timer;
};

// The window as the program starts it, in the test's home: Data.txt holding
// dataTxt when one is given, no pause before list writes, and whatever else
// adjust changes in the set-up. Its alert window goes with it.
class TestForm
{
public:
    explicit TestForm(const TestHome& home, const QByteArray& dataTxt = {},
                      const std::function<void(wardkeep::Form1::Setup&)>& adjust = {});
    ~TestForm();

    wardkeep::Form1* operator->() const { return m_form.get(); }
    wardkeep::Form1* get() const { return m_form.get(); }
    wardkeep::Form2* alert() const { return m_form->alertWindow().form(); }

private:
    std::unique_ptr<wardkeep::Form1> m_form;
};
