#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace wardkeep {

// The settings file's text: an INI file that keeps what the user wrote.
//
// Qt's own INI reader takes an unquoted "a,b" for a list and cuts "x;y" at the
// ";", and its next write stores the damage; here a value is the text after
// the first "=" up to the end of the line, blanks around it aside. A value in
// double quotes is read with backslash escapes, which is how blanks at either
// end, a leading quote and line breaks are written, and how earlier Qt-written
// files stay readable.
//
// Section and key names match ignoring case. A section may stand more than
// once; a key is read from the first line that holds it in any section of the
// name, and a write changes that very line and nothing else, so comments,
// order, blank lines, other sections and anything not understood stay byte
// for byte.
class SettingsFormat
{
public:
    // Larger than any settings file the program writes by far; a file beyond
    // it is not a settings file.
    static constexpr qint64 SizeLimit = 1024 * 1024;

    // The value of key in section, or nothing when the text does not hold it.
    static std::optional<QString> value(QByteArrayView text, QStringView section, QStringView key);

    // The text with key in section holding value. A key the text holds
    // already has its value replaced in its own line; a new key goes after the
    // last key of the section's first appearance, and a section the text does
    // not have yet goes at the end. Nothing when key cannot be a name (see
    // canName).
    static std::optional<QByteArray> withValue(QByteArrayView text, QStringView section, QStringView key,
                                               const QString& value);

    // Whether a key reads back as itself from a line "key=...": not empty, no
    // "=", no line break or other control character, no blank at either end,
    // and no "[", ";" or "#" in front, which would make the line a section
    // header or a comment.
    static bool canName(QStringView key);

    // A value as it stands after "=" in a line, and back. encodeValue writes a
    // value bare where decodeValue reads it back unchanged, quoted otherwise;
    // it never writes a line break.
    static QString decodeValue(QByteArrayView written);
    static QByteArray encodeValue(const QString& value);
};

} // namespace wardkeep
