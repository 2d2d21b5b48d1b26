#include "SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace wardkeep {

namespace {

// QSettings keeps names as they are spelled; the store's names match in any case.
QString storedSpelling(const QStringList& names, const QString& name)
{
    for (const QString& stored : names) {
        if (stored.compare(name, Qt::CaseInsensitive) == 0)
            return stored;
    }
    return {};
}

QString storedSection(QSettings& settings)
{
    const QString stored =
        storedSpelling(settings.childGroups(), QString::fromLatin1(SettingsStore::Section));
    return stored.isEmpty() ? QString::fromLatin1(SettingsStore::Section) : stored;
}

// A value typed into the file by hand as a, b reads back as a list; the user
// meant the text.
QString valueText(const QVariant& value)
{
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

QString settingsErrorText(QSettings::Status status)
{
    switch (status) {
    case QSettings::AccessError:
        return QStringLiteral("the file cannot be written");
    case QSettings::FormatError:
        return QStringLiteral("the file is not a settings file");
    case QSettings::NoError:
        break;
    }
    return {};
}

} // namespace

SettingsStore::SettingsStore() : SettingsStore(defaultFilePath()) {}

SettingsStore::SettingsStore(QString filePath) : m_filePath(std::move(filePath)) {}

QString SettingsStore::defaultFilePath()
{
    // Looked up at every start rather than through QSettings' user scope, whose
    // directory is fixed at the first use in a process.
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(directory).filePath(QString::fromLatin1(Application) + QStringLiteral(".ini"));
}

QString SettingsStore::GetSetting(const QString& key, const QString& defaultValue) const
{
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.beginGroup(storedSection(settings));
    const QString stored = storedSpelling(settings.childKeys(), key);
    if (stored.isEmpty())
        return defaultValue;
    return valueText(settings.value(stored));
}

bool SettingsStore::SaveSetting(const QString& key, const QString& value)
{
    // A fresh QSettings reads the file as it is now, so another copy's writes
    // since our last one are seen and kept; QSettings writes under a lock file
    // and replaces the file whole, so two copies never leave it half written.
    QSettings settings(m_filePath, QSettings::IniFormat);
    const QString section = storedSection(settings);
    settings.beginGroup(section);
    const QString stored = storedSpelling(settings.childKeys(), key);
    // The file holds this value already (the start-up writes back what it
    // has just read): rewriting and flushing it would change nothing.
    if (!stored.isEmpty()) {
        const QVariant current = settings.value(stored);
        if (current.userType() == QMetaType::QString && current.toString() == value)
            return true;
    }
    settings.setValue(stored.isEmpty() ? key : stored, value);
    settings.endGroup();
    settings.sync();

    QString why = settingsErrorText(settings.status());
    if (why.isEmpty() && !QFileInfo::exists(m_filePath))
        why = QStringLiteral("the file could not be created");
    if (why.isEmpty())
        return true;
    if (m_onFailure)
        m_onFailure(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_filePath), why));
    return false;
}

std::optional<bool> checkBoxFromSetting(const QString& text)
{
    bool ok = false;
    const int state = text.trimmed().toInt(&ok);
    if (!ok || (state != 0 && state != 1))
        return std::nullopt;
    return state == 1;
}

QString settingFromCheckBox(bool checked)
{
    return checked ? QStringLiteral("1") : QStringLiteral("0");
}

std::optional<bool> onOffFromSetting(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (trimmed.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

QString settingFromOnOff(bool on)
{
    return on ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace wardkeep
