#include "desktop/DataDirectory.h"

#include "base/SystemError.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace wardkeep {

bool isInstalledProgramDirectory(const QString& programDirectory)
{
    const QString installed = QStringLiteral("/" WARDKEEP_INSTALL_PROGRAM_DIR);
    return QDir::cleanPath(programDirectory).endsWith(installed);
}

WatchListLocation watchListDirectory(const QString& programDirectory)
{
    // access() asks the kernel with the real user's rights, so a read-only
    // mount and a directory owned by root both count as not writable. Root may
    // write an installed copy's directory too, but a list left there would
    // outlive the package's removal.
    if (!isInstalledProgramDirectory(programDirectory) &&
        ::access(QFile::encodeName(programDirectory).constData(), W_OK) == 0)
        return {programDirectory, std::nullopt};
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString directory = QDir(dataHome).filePath(QStringLiteral("wardkeep"));
    if (const int error = makePrivatePath(QFile::encodeName(directory))) {
        return {directory,
                QStringLiteral("The folder for the watch list, %1, cannot be created: %2.\n"
                               "Processes you add are watched, but they are not saved and are gone "
                               "when Wardkeep starts again.")
                    .arg(QDir::toNativeSeparators(directory), errnoText(error))};
    }
    return {directory, std::nullopt};
}

} // namespace wardkeep
