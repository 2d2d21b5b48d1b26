#include "tests/support/TestHome.h"

#include "settings/SettingsFormat.h"

#include <QDir>
#include <QFile>
#include <QSettings>

TestHome::TestHome()
    : m_oldConfig(qgetenv("XDG_CONFIG_HOME")), m_oldData(qgetenv("XDG_DATA_HOME")),
      m_oldState(qgetenv("XDG_STATE_HOME"))
{
    QDir(m_root.path()).mkpath(QStringLiteral("config"));
    QDir(m_root.path()).mkpath(QStringLiteral("data"));
    QDir(m_root.path()).mkpath(QStringLiteral("program"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataDir()));
    // The history of every window a test makes stays in the test's home.
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateDir()));
}

TestHome::~TestHome()
{
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
    qputenv("XDG_DATA_HOME", m_oldData);
    qputenv("XDG_STATE_HOME", m_oldState);
}

QString TestHome::settingsFile() const
{
    return QDir(configDir()).filePath(QStringLiteral("Sentrel 2.1.ini"));
}

std::map<QString, QString> TestHome::storedKeys() const
{
    // Read afresh, not through QSettings: it keeps what it read last for as
    // long as the file's size and time stay, which a quick rewrite may not change.
    std::map<QString, QString> keys;
    bool inSection = false;
    for (const QByteArray& raw : readBytes(settingsFile()).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inSection = line == "[Opt]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inSection || equals <= 0 || line.startsWith(';') || line.startsWith('#'))
            continue;
        const QString key = QString::fromUtf8(line.first(equals).trimmed());
        if (!keys.count(key))
            keys[key] = wardkeep::SettingsFormat::decodeValue(line.sliced(equals + 1));
    }
    return keys;
}

void TestHome::store(const std::map<QString, QString>& keys) const
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Opt"));
    for (const auto& [key, value] : keys)
        settings.setValue(key, value);
    settings.endGroup();
    settings.sync();
}
