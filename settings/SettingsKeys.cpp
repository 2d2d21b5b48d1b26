#include "settings/SettingsKeys.h"

#include <array>

namespace wardkeep {

namespace {

using enum SettingKind;
using enum SettingWrite;

// The names are the ones the program has always written: files from earlier
// runs hold them, so they never change.
const SettingKey TextWhen{"TextWhen", "TextWhen", Text, OnChange, "5", true};
const SettingKey Text2{"Text2", "Text2", Text, OnChange, nullptr, true};
const SettingKey C2{"c2", "Check2", CheckBox, OnChange, "0", true};
const SettingKey C3{"c3", "Check3", CheckBox, OnChange, "0", true};
const SettingKey TextSMTP{"TextSMTP", "TextSMTP", Text, MailSave, "", true};
const SettingKey TextUserName{"TextUserName", "TextUserName", Text, MailSave, "", true};
const SettingKey TextEmailTo{"TextEmailTo", "TextEmailTo", Text, MailSave, "", true};
const SettingKey TextEmailFrom{"TextEmailFrom", "TextEmailFrom", Text, MailSave, "", true};
const SettingKey TextMessage{"TextMessage", "TextMessage", Text, MailSave, "", true};
const SettingKey TextEmailSubject{"TextEmailSubject", "TextEmailSubject", Text, MailSave, "", true};
const SettingKey CheckAuth{"CheckAuth", "CheckAuth", CheckBox, MailSave, "0", true};
// Read under another spelling than it is written under, as it always was.
const SettingKey CheckOnOff{"CheckOnOff", "CheckOnOff", CheckBox, OnChange, "1", true, "Checkonoff"};
// Written at every change of the text, never read back: both boxes start empty.
const SettingKey Text1{"Text1", "Text1", Text, OnChange, nullptr, false};
const SettingKey TextUrls{"TextUrls", "TextUrls", Text, OnChange, nullptr, false};

const std::array<const SettingKey*, 18> Keys = {
    &TextWhen,
    &Text2,
    &C2,
    &C3,
    &TextSMTP,
    &TextUserName,
    &TextEmailTo,
    &TextEmailFrom,
    &TextMessage,
    &TextEmailSubject,
    &CheckAuth,
    &CheckOnOff,
    &SettingsKeys::CheckEmail,
    &SettingsKeys::OptCheck,
    &Text1,
    &TextUrls,
    &SettingsKeys::RememberPassword,
    &SettingsKeys::MetricsDirectory,
};

} // namespace

const SettingKey SettingsKeys::CheckEmail{"CheckEmail", "CheckEmail", CheckBox, OnChange, "0", true};
const SettingKey SettingsKeys::OptCheck{"OptCheck", "Opt1", OnOff, OnOffSwitch, "False", true};
// Only whether to keep the password in the keyring; the password never.
const SettingKey SettingsKeys::RememberPassword{
    "RememberPassword", "CheckRemember", CheckBox, OnChange, "0", false};
const SettingKey SettingsKeys::MetricsDirectory{"MetricsDirectory", nullptr, Text, Never, "", false};

std::span<const SettingKey* const> SettingsKeys::all()
{
    return Keys;
}

} // namespace wardkeep
