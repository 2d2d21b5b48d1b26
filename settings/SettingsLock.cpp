#include "settings/SettingsLock.h"

#include "base/FlockWait.h"
#include "base/SystemError.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wardkeep {

namespace {

using Clock = std::chrono::steady_clock;

// How often a lock another copy holds is tried again: a write takes a few
// milliseconds, so the wait seldom outlasts the first few tries.
constexpr int RetryMilliseconds = 10;

// What QLockFile writes into its file: with it, an earlier copy of the
// program that finds our lock sees a live process of its own name and leaves
// the lock alone instead of taking it for stale.
QByteArray ownerText()
{
    QByteArray program;
    char exe[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe);
    if (length > 0 && length < ssize_t(sizeof exe))
        program = QFile::encodeName(QFileInfo(QFile::decodeName(QByteArray(exe, length))).fileName());
    return QByteArray::number(qint64(::getpid())) + '\n' + program + '\n' +
           QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
           QSysInfo::bootUniqueId() + '\n';
}

} // namespace

SettingsLock::SettingsLock(const QString& lockPath, std::chrono::milliseconds patience)
    : m_path(QFile::encodeName(lockPath)), m_shownName(QFileInfo(lockPath).fileName())
{
    const Clock::time_point deadline = Clock::now() + patience;
    while (open()) {
        if (const int error = flockBefore(m_fd, deadline, std::chrono::milliseconds(RetryMilliseconds))) {
            m_problem = error == EWOULDBLOCK
                            ? QStringLiteral("another program holds its lock file \"%1\"").arg(m_shownName)
                            : QStringLiteral("its lock file \"%1\" cannot be locked: %2")
                                  .arg(m_shownName, errnoText(error));
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        // The copy we waited for removed the file before letting go, and a
        // third may have made a new one meanwhile: only the lock on the file
        // the path names now counts.
        struct stat held
        {
        };
        struct stat named
        {
        };
        if (::fstat(m_fd, &held) == 0 && ::stat(m_path.constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            markOwner();
            return;
        }
        ::close(m_fd);
        m_fd = -1;
        if (Clock::now() >= deadline) {
            m_problem = QStringLiteral("another program holds its lock file \"%1\"").arg(m_shownName);
            return;
        }
    }
}

SettingsLock::~SettingsLock()
{
    if (m_fd < 0)
        return;
    // Removed while still locked: whoever opened the same file meanwhile finds
    // it gone once it gets the lock, and tries again on a new one.
    ::unlink(m_path.constData());
    ::close(m_fd);
}

bool SettingsLock::open()
{
    // Without O_NONBLOCK a pipe would wait for a writer; without O_NOFOLLOW a
    // link would lead anywhere, a device included.
    m_fd =
        ::open(m_path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (m_fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            m_problem = QStringLiteral("its lock file \"%1\" is a symbolic link, not a regular file")
                            .arg(m_shownName);
        else if (error == EISDIR)
            m_problem = QStringLiteral("its lock file \"%1\" is a folder, not a file").arg(m_shownName);
        else
            m_problem =
                QStringLiteral("its lock file \"%1\" cannot be made: %2").arg(m_shownName, errnoText(error));
        return false;
    }
    struct stat info
    {
    };
    if (::fstat(m_fd, &info) != 0) {
        m_problem =
            QStringLiteral("its lock file \"%1\" cannot be examined: %2").arg(m_shownName, errnoText(errno));
    } else if (!S_ISREG(info.st_mode)) {
        m_problem =
            QStringLiteral("its lock file \"%1\" is %2").arg(m_shownName, notRegularFileText(info.st_mode));
    } else if (info.st_uid != ::geteuid()) {
        m_problem = QStringLiteral("its lock file \"%1\" belongs to another user").arg(m_shownName);
    } else {
        return true;
    }
    ::close(m_fd);
    m_fd = -1;
    return false;
}

void SettingsLock::markOwner()
{
    // The lock itself is what counts; a file that cannot take our name is
    // still ours to write under, so failures here change nothing.
    // Asked once: settings are written at every keystroke.
    static const QByteArray text = ownerText();
    if (::ftruncate(m_fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(m_fd, text.constData(), size_t(text.size()), 0);
    }
}

} // namespace wardkeep
