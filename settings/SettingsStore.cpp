#include "settings/SettingsStore.h"

#include "base/RegularFileReader.h"
#include "settings/SettingsFormat.h"
#include "settings/SettingsLock.h"

#include "base/FileReplacement.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace wardkeep {

namespace {

QString sectionName()
{
    return QString::fromLatin1(SettingsStore::Section);
}

} // namespace

SettingsStore::SettingsStore() : SettingsStore(defaultFilePath()) {}

SettingsStore::SettingsStore(QString filePath) : m_filePath(std::move(filePath)) {}

QString SettingsStore::defaultFilePath()
{
    // Looked up at every start rather than once per process, as QSettings'
    // user scope does, so a test or a changed environment is followed.
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(directory).filePath(QString::fromLatin1(Application) + QStringLiteral(".ini"));
}

std::optional<QByteArray> SettingsStore::readFile() const
{
    if (m_unreadable)
        return std::nullopt;
    // Opened without blocking and read only when it is a regular file: a pipe
    // or a link to a device read the ordinary way never returns.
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
    return SettingsFormat::value(*text, sectionName(), key).value_or(defaultValue);
}

bool SettingsStore::SaveSetting(const QString& key, const QString& value)
{
    const std::optional<QByteArray> text = readFile();
    if (!text)
        return false;
    // The file holds this value already: rewriting and flushing it would
    // change nothing, nor take any lock.
    if (SettingsFormat::value(*text, sectionName(), key) == value)
        return true;
    if (!SettingsFormat::canName(key)) {
        tell(Failure::Kind::Unwritable, QStringLiteral("\"%1\" cannot be a name in it").arg(key));
        return false;
    }

    // The folder may not be there yet on a first start; where it cannot be
    // made, taking the lock says why.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    const SettingsLock lock(m_filePath + QStringLiteral(".lock"),
                            m_lockFailed ? std::chrono::milliseconds(0) : LockPatience);
    if (!lock.held()) {
        m_lockFailed = true;
        tell(Failure::Kind::Unwritable, lock.problem());
        return false;
    }

    // Read again under the lock: another copy's write, or a hand edit that
    // kept the file's size and time, is what the new file is made from.
    const std::optional<QByteArray> current = readFile();
    if (!current)
        return false;
    const std::optional<QByteArray> changed = SettingsFormat::withValue(*current, sectionName(), key, value);
    if (*changed != *current) {
        const auto replaced = FileReplacement::replace(m_filePath, *changed);
        if (const auto* failure = std::get_if<FileReplacement::Failure>(&replaced)) {
            tell(Failure::Kind::Unwritable, failure->reason());
            return false;
        }
    }
    m_lockFailed = false;
    return true;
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
