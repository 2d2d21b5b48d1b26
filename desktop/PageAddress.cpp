#include "desktop/PageAddress.h"

#include "base/SystemError.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace wardkeep {

namespace {

QString pageProblem(const QString& path, const QString& reason)
{
    return QStringLiteral("The page %1 could not be opened: %2. It is shipped beside sentrel; "
                          "installing Wardkeep again puts it back.")
        .arg(QDir::toNativeSeparators(path), reason);
}

} // namespace

PageTarget resolvePage(const QString& address, const QString& programDirectory)
{
    const QUrl given(address);
    if (!given.isRelative() && !given.isLocalFile())
        return {given, {}};

    const QString path =
        given.isLocalFile() ? given.toLocalFile() : QDir(programDirectory).absoluteFilePath(address);
    const QUrl url = QUrl::fromLocalFile(path);
    // A browser handed a missing file says so only on a terminal nobody reads, so
    // the window checks first. stat, not open: a FIFO under the page's name would
    // block an open.
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::stat(name.constData(), &info) != 0)
        return {url, pageProblem(path, errnoText(errno))};
    if (!S_ISREG(info.st_mode))
        return {url, pageProblem(path, QStringLiteral("it is not a regular file"))};
    if (::access(name.constData(), R_OK) != 0)
        return {url, pageProblem(path, errnoText(errno))};
    return {url, {}};
}

} // namespace wardkeep
