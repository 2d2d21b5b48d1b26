#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSettings>
#include <QString>

namespace wardkeep {

// The settings file's text, registered with QSettings as a format of its own
// so that QSettings' lock file and atomic replacement stay in charge of writing.
//
// It is an INI file that keeps what the user wrote. Qt's own INI reader takes
// an unquoted "a,b" for a list and cuts "x;y" at the ";", and its next write
// stores the damage; here a value is the text after the first "=" up to the
// end of the line, blanks around it aside. A value in double quotes is read
// with backslash escapes, which is how blanks at either end, a leading quote
// and line breaks are written, and how earlier Qt-written files stay readable.
//
// A write changes only the lines of values that changed: comments, order,
// blank lines, other sections and anything not understood stay byte for byte.
//
// QSettings sees "Section/Key"; a key before any section is seen by its name alone.
// A "/" or "%" in a name is seen as "%2F" or "%25", so it never makes a group.
class SettingsFormat
{
public:
    // Larger than any settings file the program writes by far; a file beyond
    // it is not a settings file.
    static constexpr qint64 SizeLimit = 1024 * 1024;

    // Registered on the first call.
    static QSettings::Format format();

    // The settings a file's text holds. Where a key stands twice in a
    // section, the first one counts.
    static QSettings::SettingsMap parse(QByteArrayView text);
    // previous, changed to hold exactly the settings in map: changed values
    // rewritten in their own lines, new keys after the last key of their
    // section, new sections at the end, keys no longer in map left out.
    static QByteArray render(QByteArrayView previous, const QSettings::SettingsMap& map);

    // A value as it stands after "=" in a line, and back. encodeValue writes a
    // value bare where decodeValue reads it back unchanged, quoted otherwise;
    // it never writes a line break.
    static QString decodeValue(QByteArrayView written);
    static QByteArray encodeValue(const QString& value);

private:
    static bool readDevice(QIODevice& device, QSettings::SettingsMap& map);
    static bool writeDevice(QIODevice& device, const QSettings::SettingsMap& map);
};

} // namespace wardkeep
