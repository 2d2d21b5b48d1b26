#pragma once

#include <QString>

#include <span>

namespace wardkeep {

// What a key's text stands for: the box's text as it is, a check box's state
// ("0" or "1"), or the On/Off pair ("True" or "False", the state of On).
enum class SettingKind { Text, CheckBox, OnOff };

// When the window writes a key.
enum class SettingWrite {
    // At every change of its control, the program's own assignments included.
    OnChange,
    // Only when "Save Mail Settings" is clicked.
    MailSave,
    // By the On and Off handlers.
    OnOffSwitch,
    // Never: the user sets it in the file, and no control shows it.
    Never,
};

// One key of the settings file and the control it belongs to.
struct SettingKey
{
    // The name the key is written under.
    const char* name;
    // The control that shows it, by objectName: for the On/Off pair, On;
    // null for a key no control shows.
    const char* control;
    SettingKind kind;
    SettingWrite written;
    // What a first start shows; null where the window decides (the chime
    // beside the programs) or where the start-up never reads the key.
    const char* defaultValue;
    bool readAtStartUp;
    // The name the start-up reads it under, where that is not name. Names
    // match ignoring case, so both find the same line.
    const char* readAs = nullptr;

    QLatin1String writtenName() const { return QLatin1String(name); }
    QLatin1String readName() const { return QLatin1String(readAs ? readAs : name); }
    QLatin1String defaultText() const { return QLatin1String(defaultValue); }
};

// Every key the program stores, each spelled once, in SettingsKeys.cpp.
class SettingsKeys
{
public:
    // In the order the start-up reads them, those it never reads at the end.
    // The mail keys stand in the order "Save Mail Settings" writes them.
    static std::span<const SettingKey* const> all();

    // The keys the start-up treats one by one.
    static const SettingKey CheckEmail;
    static const SettingKey OptCheck;
    // "Remember": read by the keyring's part of the start-up, before the
    // others, since a restored On may mail at once.
    static const SettingKey RememberPassword;
    // Where the metrics file for node_exporter goes; empty for none. Read by
    // the metrics' part of the start-up, never written.
    static const SettingKey MetricsDirectory;
};

} // namespace wardkeep
