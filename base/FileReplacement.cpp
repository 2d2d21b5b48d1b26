#include "base/FileReplacement.h"

#include "base/SystemError.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace wardkeep {

QString FileReplacement::Failure::reason() const
{
    return error ? errnoText(error) : QStringLiteral("it is not a regular file");
}

namespace {

// How many links we follow before giving up, as the kernel does.
constexpr int MaxLinkHops = 40;

mode_t currentUmask()
{
    // umask() can only be read by changing it, which would race with any
    // thread creating a file meanwhile; the kernel also reports it here.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        while (!status.atEnd()) {
            const QByteArray line = status.readLine();
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

QByteArray randomSuffix()
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(10, '\0');
    for (char& c : suffix)
        c = Letters[QRandomGenerator::global()->bounded(int(sizeof Letters) - 1)];
    return suffix;
}

// Makes a finished rename survive a power cut; a failure here changes nothing
// about what the file holds, so it is not reported.
void syncDirectory(const QByteArray& directory)
{
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QByteArray FileReplacement::directoryOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// A file kept in a synced folder is linked from its usual place, and replacing
// the link itself would leave its target stale.
QByteArray FileReplacement::followLinks(QByteArray path)
{
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        struct stat st;
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.constData(), target, sizeof target);
        if (length <= 0 || length >= ssize_t(sizeof target))
            return path;
        const QByteArray next(target, length);
        path = next.startsWith('/') ? next : directoryOf(path) + '/' + next;
    }
    return path;
}

std::variant<struct stat, FileReplacement::Failure>
FileReplacement::replace(const QString& path, QByteArrayView bytes, const NameSource& names, Links links)
{
    const QByteArray target =
        links == Links::Follow ? followLinks(QFile::encodeName(path)) : QFile::encodeName(path);
    const QByteArray directory = directoryOf(target);
    const QByteArray baseName = target.mid(target.lastIndexOf('/') + 1);
    // Through a link, a rename could replace a device or a FIFO anywhere
    // (/dev/zero, say). A directory is safe: the rename itself refuses it.
    // A link we replace is only a name in our folder: the rename swaps the
    // link itself and never touches what it points to.
    struct stat existing
    {
    };
    const bool exists = ::lstat(target.constData(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode) &&
        !(links == Links::Replace && S_ISLNK(existing.st_mode)))
        return Failure{Stage::Open, 0};

    // A name of our own, created by us: a fixed name would let a link made
    // beforehand redirect the write, and two writers spoil each other's file.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = directory + '/' + baseName + '.' + (names ? names() : randomSuffix()) + ".tmp";
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return Failure{Stage::Open, errno};

    const auto fail = [&](Stage stage, int error) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.constData());
        return Failure{stage, error};
    };

    // A replaced link lends us nothing, not even the permissions of its target,
    // and neither does a file someone else put at our name.
    struct stat old = existing;
    const bool keepsMode = links == Links::Follow
                               ? ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode)
                               : exists && S_ISREG(existing.st_mode) && existing.st_uid == ::geteuid();
    const mode_t mode = keepsMode ? mode_t(old.st_mode & 07777) : mode_t(0666 & ~currentUmask());
    if (::fchmod(fd, mode) != 0)
        return fail(Stage::Open, errno);

    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Stage::Write, errno);
        }
        done += n;
    }
    if (::fsync(fd) != 0)
        return fail(Stage::Close, errno);
    // Renaming keeps the inode, size and modification time: this is the
    // status the file has once the rename is done.
    struct stat written;
    if (::fstat(fd, &written) != 0)
        return fail(Stage::Close, errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return fail(Stage::Close, errno);
    if (::rename(temporary.constData(), target.constData()) != 0)
        return fail(Stage::Close, errno);
    syncDirectory(directory);
    return written;
}

} // namespace wardkeep
