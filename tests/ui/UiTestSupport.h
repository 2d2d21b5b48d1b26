#pragma once

#include <QDateTime>
#include <QMessageBox>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include "base/Clock.h"
#include "ui/Form1.h"

#include <functional>
#include <map>
#include <memory>

// A user's home for one test: a configuration folder, a data folder and a
// program directory holding nothing but what the test puts there.
class TestHome
{
public:
    TestHome();
    ~TestHome();

    QString configDir() const { return m_root.filePath(QStringLiteral("config")); }
    QString dataDir() const { return m_root.filePath(QStringLiteral("data")); }
    QString programDir() const { return m_root.filePath(QStringLiteral("program")); }
    // $XDG_STATE_HOME: made by no one, as on a fresh account.
    QString stateDir() const { return m_root.filePath(QStringLiteral("state")); }
    QString root() const { return m_root.path(); }
    QString settingsFile() const;

    // Every key of the settings file, as written, in section "Opt".
    std::map<QString, QString> storedKeys() const;
    void store(const std::map<QString, QString>& keys) const;

private:
    QTemporaryDir m_root;
    QByteArray m_oldConfig;
    QByteArray m_oldData;
    QByteArray m_oldState;
};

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

QByteArray readBytes(const QString& path);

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

// A process of the test's own, under a name nothing else runs: a copy of
// sleep that the test starts and ends.
class OwnProcess
{
public:
    OwnProcess();
    ~OwnProcess();
    QString name() const { return m_name; }
    bool start();
    void stop();

private:
    QTemporaryDir m_dir;
    QString m_name;
    QString m_path;
    QProcess m_process;
};

// A clock the test moves by hand, a minute at a time.
class SteppedClock : public wardkeep::Clock
{
public:
    QDateTime now() const override { return m_now; }
    void advance() { m_now = m_now.addSecs(60); }

private:
    QDateTime m_now{QDate(2026, 12, 17), QTime(21, 0, 0)};
};
