#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace wardkeep {

// The per-user store of the options: one text value per key, in the section
// "Opt" of "$XDG_CONFIG_HOME/Sentrel 2.1.ini". Every copy of the program run by
// one user shares the file.
//
// Names match ignoring case: the program has always read "Checkonoff" where it
// writes "CheckOnOff", and stores from earlier runs hold either spelling.
class SettingsStore
{
public:
    static constexpr char Application[] = "Sentrel 2.1";
    static constexpr char Section[] = "Opt";

    // Told once per failed write, with a description the user can act on.
    using FailureHandler = std::function<void(const QString& description)>;

    // The file under the user's configuration directory.
    SettingsStore();
    // The given file; for tests and for a second store over the same file.
    explicit SettingsStore(QString filePath);

    QString filePath() const { return m_filePath; }

    // The stored value, or defaultValue when the key was never written. A key
    // holding the empty text reads as the empty text.
    QString GetSetting(const QString& key, const QString& defaultValue) const;

    // Stores the value at once, on disk, under the spelling already stored for
    // the key when there is one, so a key never stands twice. Other copies'
    // writes to other keys are kept; for the same key the last write wins.
    // Returns false, after telling the failure handler, when the file could
    // not be written.
    bool SaveSetting(const QString& key, const QString& value);

    void setFailureHandler(FailureHandler handler) { m_onFailure = std::move(handler); }

    static QString defaultFilePath();

private:
    QString m_filePath;
    FailureHandler m_onFailure;
};

// What a stored text means for a check box: "0" cleared, "1" checked. Anything
// else is not a state the box can take, and the caller keeps its own.
std::optional<bool> checkBoxFromSetting(const QString& text);
QString settingFromCheckBox(bool checked);

// What a stored text means for the On/Off pair: "True" or "False", as written.
std::optional<bool> onOffFromSetting(const QString& text);
QString settingFromOnOff(bool on);

} // namespace wardkeep
