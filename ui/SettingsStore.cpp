#include "SettingsStore.h"

#include "RegularFileReader.h"
#include "SettingsFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace wardkeep {

namespace {

// The name of the key in QSettings' terms, as the text spells it: section and
// key matched ignoring case, the first spelling in QSettings' order winning.
struct Stored
{
    QString section;
    QString name; // "Section/Key"; empty when the key is not there
    QString value;
};

Stored lookUp(const QSettings::SettingsMap& map, const QString& key)
{
    Stored stored;
    const QString wanted = QString::fromLatin1(SettingsStore::Section);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        if (slash < 0)
            continue;
        const QStringView section = QStringView(it.key()).first(slash);
        if (stored.section.isEmpty() && section.compare(wanted, Qt::CaseInsensitive) == 0)
            stored.section = section.toString();
        if (stored.section.isEmpty() || section != stored.section || !stored.name.isEmpty())
            continue;
        if (QStringView(it.key()).sliced(slash + 1).compare(key, Qt::CaseInsensitive) == 0) {
            stored.name = it.key();
            stored.value = it.value().toString();
        }
    }
    if (stored.section.isEmpty())
        stored.section = wanted;
    return stored;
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

std::optional<QByteArray> SettingsStore::readFile() const
{
    if (m_unreadable)
        return std::nullopt;
    // Read here, not by QSettings: it opens the file blocking and reads it to
    // the end, which never returns for a pipe or a link to a device.
    const RegularFileReader::Result read = RegularFileReader::read(m_filePath, SettingsFormat::SizeLimit);
    switch (read.status) {
    case RegularFileReader::Status::Read:
        return read.bytes;
    case RegularFileReader::Status::Absent:
        return QByteArray();
    case RegularFileReader::Status::Refused:
        break;
    }
    m_unreadable = true;
    tell(Failure::Kind::Unreadable, read.reason);
    return std::nullopt;
}

void SettingsStore::tell(Failure::Kind kind, const QString& reason) const
{
    if (m_onFailure)
        m_onFailure(Failure{kind, m_filePath, reason});
}

QString SettingsStore::GetSetting(const QString& key, const QString& defaultValue) const
{
    const std::optional<QByteArray> text = readFile();
    if (!text)
        return defaultValue;
    const Stored stored = lookUp(SettingsFormat::parse(*text), key);
    return stored.name.isEmpty() ? defaultValue : stored.value;
}

bool SettingsStore::SaveSetting(const QString& key, const QString& value)
{
    const std::optional<QByteArray> text = readFile();
    if (!text)
        return false;
    const Stored stored = lookUp(SettingsFormat::parse(*text), key);
    // The file holds this value already: rewriting and flushing it would
    // change nothing.
    if (!stored.name.isEmpty() && stored.value == value)
        return true;

    // QSettings writes under a lock file, reads the file again under that
    // lock so that another copy's writes since our read are kept, and
    // replaces the file whole, so two copies never leave it half written.
    QSettings settings(m_filePath, SettingsFormat::format());
    settings.setValue(stored.name.isEmpty() ? stored.section + u'/' + key : stored.name, value);
    settings.sync();

    QString why = settingsErrorText(settings.status());
    if (why.isEmpty() && !QFileInfo::exists(m_filePath))
        why = QStringLiteral("the file could not be created");
    if (why.isEmpty())
        return true;
    tell(Failure::Kind::Unwritable, why);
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
