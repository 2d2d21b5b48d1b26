#include "desktop/XdgAutostart.h"

#include "desktop/DataDirectory.h"

#include "base/FileReplacement.h"
#include "base/RegularFileReader.h"
#include "base/SystemError.h"
#include "base/TextCleaning.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace wardkeep {

namespace {

const QString EntryName = QStringLiteral("wardkeep-sentrel.desktop");

// An entry is a few hundred bytes; anything far larger is not one of ours and
// is not read into memory to find out.
constexpr qint64 EntrySizeLimit = 64 * 1024;

QString notAFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder, not a file");
    return QStringLiteral("it is not a regular file");
}

QString enableFailure(const QString& path, const QString& reason)
{
    return QStringLiteral("Wardkeep cannot be set to start at login: %1 cannot be written: %2.")
        .arg(QDir::toNativeSeparators(path), reason);
}

QString disableFailure(const QString& path, const QString& reason)
{
    return QStringLiteral("Wardkeep cannot stop starting at login: %1 cannot be removed: %2.")
        .arg(QDir::toNativeSeparators(path), reason);
}

// The first value of a key in the [Desktop Entry] group, as written; blanks
// around the '=' do not count. Other groups (actions) may use the same keys.
std::optional<QByteArray> entryValue(const QByteArray& text, const char* key)
{
    bool inEntry = false;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith('[')) {
            inEntry = line.trimmed() == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inEntry || equals <= 0 || line.startsWith('#'))
            continue;
        if (line.first(equals).trimmed() == key)
            return line.sliced(equals + 1).trimmed();
    }
    return std::nullopt;
}

// Creates what is missing of the path, private as the XDG base directory
// rules ask of folders made to hold a user's files.
std::optional<QString> makeFolder(const QString& folder)
{
    if (const int error = makePrivatePath(QFile::encodeName(folder)))
        return errnoText(error);
    return std::nullopt;
}

} // namespace

QString XdgAutostart::defaultEntryPath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("autostart/") + EntryName);
}

XdgAutostart::XdgAutostart(QString entryPath) : m_entryPath(std::move(entryPath)) {}

bool XdgAutostart::isEnabled() const
{
    const RegularFileReader::Result read = RegularFileReader::read(m_entryPath, EntrySizeLimit);
    if (read.status != RegularFileReader::Status::Read)
        return false;
    const std::optional<QByteArray> hidden = entryValue(read.bytes, "Hidden");
    if (hidden && (*hidden == "true" || *hidden == "1"))
        return false;
    const std::optional<QByteArray> enabled = entryValue(read.bytes, "X-GNOME-Autostart-enabled");
    return !(enabled && (*enabled == "false" || *enabled == "0"));
}

std::optional<QString> XdgAutostart::enable(const QString& program) const
{
    if (program.isEmpty() || !QFileInfo(program).isAbsolute())
        return enableFailure(m_entryPath, QStringLiteral("the folder Wardkeep runs from is not known"));
    const std::optional<QByteArray> text = entryText(program);
    if (!text)
        return enableFailure(m_entryPath,
                             QStringLiteral("the name of the folder Wardkeep runs from holds a line break or "
                                            "another control character, which a desktop entry cannot hold"));
    if (const std::optional<QString> problem = makeFolder(QFileInfo(m_entryPath).absolutePath()))
        return enableFailure(m_entryPath, *problem);
    // A folder, a pipe or a device under our name is someone else's; a link
    // to a file is followed, and that file is replaced.
    struct stat existing;
    if (::stat(QFile::encodeName(m_entryPath).constData(), &existing) == 0 && !S_ISREG(existing.st_mode))
        return enableFailure(m_entryPath, notAFile(existing.st_mode));
    const auto written = FileReplacement::replace(m_entryPath, *text);
    if (const auto* failure = std::get_if<FileReplacement::Failure>(&written))
        return enableFailure(m_entryPath, failure->reason());
    return std::nullopt;
}

std::optional<QString> XdgAutostart::disable() const
{
    const QByteArray path = QFile::encodeName(m_entryPath);
    struct stat existing;
    if (::lstat(path.constData(), &existing) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        return disableFailure(m_entryPath, errnoText(errno));
    }
    // A link is the user's own way of keeping the entry; removing the link
    // ends the start at login and leaves what it points to alone.
    if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
        return disableFailure(m_entryPath, notAFile(existing.st_mode));
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        return disableFailure(m_entryPath, errnoText(errno));
    return std::nullopt;
}

QString XdgAutostart::execValue(const QString& program)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        // A lone % would start a field code, even inside quotes.
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    // Readers undo the string escapes first, then the quoting: every
    // backslash of the quoting is written twice.
    return quoted.replace(u'\\', QStringLiteral("\\\\"));
}

std::optional<QByteArray> XdgAutostart::entryText(const QString& program)
{
    if (hasControlCharacter(program))
        return std::nullopt;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Version=1.4\n"
                                        "Name=Wardkeep\n"
                                        "Comment=Watch running programs and raise an alert when one dies "
                                        "or starts\n"
                                        "Exec=%1 --tray\n"
                                        "Icon=wardkeep\n"
                                        "Terminal=false\n"
                                        "StartupNotify=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(execValue(program));
    return text.toUtf8();
}

} // namespace wardkeep
