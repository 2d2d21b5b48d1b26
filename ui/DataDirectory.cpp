#include "DataDirectory.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

namespace wardkeep {

QString watchListDirectory(const QString& programDirectory)
{
    // access() asks the kernel with the real user's rights, so a read-only
    // mount and a directory owned by root both count as not writable.
    if (::access(QFile::encodeName(programDirectory).constData(), W_OK) == 0)
        return programDirectory;
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString directory = QDir(dataHome).filePath(QStringLiteral("wardkeep"));
    QDir().mkpath(directory);
    return directory;
}

} // namespace wardkeep
