#pragma once

#include "tests/support/FileBytes.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>

// A user's home for one test: a configuration folder, a data folder and a
// program directory holding nothing but what the test puts there. While it
// lives, $XDG_CONFIG_HOME, $XDG_DATA_HOME and $XDG_STATE_HOME point into it.
class TestHome
{
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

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
