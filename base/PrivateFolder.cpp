/*
 * Picks a folder for the program's own files that group and others cannot write in, and opens
 * files with access for their owner alone. The runtime folder wins if it passes its checks;
 * otherwise the state folder is worked out from the environment, made where missing, then checked.
 * Problems come back as text for the user, except from makePrivatePath(), which returns an errno.
 */
#include "base/PrivateFolder.h"

#include "base/SystemError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wardkeep {

namespace {

QString shown(const QByteArray& path)
{
    return QFile::decodeName(path);
}

} // namespace

// Recurses up to the nearest existing ancestor and makes the missing levels on the way back: with
// only /a there, /a/b/c gets b, then c. Existing folders keep their mode.
int makePrivatePath(const QByteArray& path)
{
    struct stat info
    {
    };
    if (::stat(path.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0) {
        if (const int parentError = makePrivatePath(path.left(slash)))
            return parentError;
    }
    if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST)
        return 0;
    return errno;
}

QByteArray stateDirectory()
{
    QByteArray state = qgetenv("XDG_STATE_HOME");
    // Unset and relative values both fall back to $HOME.
    if (!state.startsWith('/')) {
        const QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/'))
            return {};
        state = home + "/.local/state";
    }
    return state + "/wardkeep";
}

std::optional<QString> foreignFolderProblem(const QByteArray& folder)
{
    struct stat info
    {
    };
    // lstat() does not follow a link, so a link to a folder is reported as not a folder.
    if (::lstat(folder.constData(), &info) != 0)
        return QStringLiteral("cannot look at %1: %2").arg(shown(folder), errnoText(errno));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(shown(folder));
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(shown(folder));
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("other users may write in %1").arg(shown(folder));
    return std::nullopt;
}

PrivatePlace privateRuntimeOrStateFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info
    {
    };
    // Stricter than foreignFolderProblem(): mode 0750 fails here but would pass there.
    if (runtime.startsWith('/') && ::lstat(runtime.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid() && (info.st_mode & 077) == 0)
        return {runtime, std::nullopt};

    const QByteArray folder = stateDirectory();
    if (folder.isEmpty())
        return {{}, QStringLiteral("there is no home folder ($HOME)")};
    // Something other than a folder in its place is told below, by what it is.
    if (const int error = makePrivatePath(folder); error != 0 && error != ENOTDIR)
        return {{}, QStringLiteral("cannot make the folder %1: %2").arg(shown(folder), errnoText(error))};
    if (std::optional<QString> problem = foreignFolderProblem(folder))
        return {{}, std::move(problem)};
    return {folder, std::nullopt};
}

int openPrivateFile(const QByteArray& path, int flags, QString& problem)
{
    // O_NONBLOCK keeps a FIFO at this path from stalling the open; the fstat() below then turns it
    // away. O_NOFOLLOW makes a link fail with ELOOP.
    const int fd =
        ::open(path.constData(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            problem = QStringLiteral("%1 is a link").arg(shown(path));
        else if (error == EISDIR)
            problem = QStringLiteral("%1 is a folder").arg(shown(path));
        else
            problem = QStringLiteral("cannot open %1: %2").arg(shown(path), errnoText(error));
        return -1;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        problem = QStringLiteral("%1 is not a regular file of ours").arg(shown(path));
        return -1;
    }
    // The mode given to open() counts only for a new file, so an older one with 0644 is narrowed
    // here.
    if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        problem = QStringLiteral("cannot make %1 private: %2").arg(shown(path), errnoText(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace wardkeep
