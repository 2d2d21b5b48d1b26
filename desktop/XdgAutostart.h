#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wardkeep {

// Starting sentrel at login, the freedesktop.org way: a desktop entry in the
// user's autostart folder. The file is the only record of the choice, so a
// desktop's own "Startup Applications" tool and this program always agree.
class XdgAutostart
{
public:
    // $XDG_CONFIG_HOME/autostart/wardkeep-sentrel.desktop (by default under ~/.config).
    static QString defaultEntryPath();

    explicit XdgAutostart(QString entryPath = defaultEntryPath());

    QString entryPath() const { return m_entryPath; }

    // Whether the session starts sentrel at login: the entry is a regular file
    // (through links) that neither hides itself (Hidden=true) nor is switched
    // off in GNOME's way (X-GNOME-Autostart-enabled=false). An entry that
    // cannot be read starts nothing.
    bool isEnabled() const;

    // Writes the entry that starts the program at this absolute path with
    // --tray (a watcher that comes with every login waits in the tray), in
    // place of any earlier one, at once. What stands at the entry's path must be a
    // file: anything else is not ours to replace. Returns why it failed, for
    // the user.
    std::optional<QString> enable(const QString& program) const;

    // Takes the entry away; nothing there is no failure. Only a file (or a
    // link) is removed.
    std::optional<QString> disable() const;

    // The entry's text for the program at this absolute path; nullopt when the
    // path holds a control character, which no Exec line can carry faithfully.
    static std::optional<QByteArray> entryText(const QString& program);

    // The program's path as an Exec value: one argument in double quotes with
    // \ " ` $ escaped, % doubled, then the backslashes of that escaped again,
    // as the Desktop Entry rules apply string escapes before the quoting.
    static QString execValue(const QString& program);

private:
    QString m_entryPath;
};

} // namespace wardkeep
