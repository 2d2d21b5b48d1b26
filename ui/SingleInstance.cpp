#include "SingleInstance.h"

#include <SystemError.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wardkeep {

namespace {

const QString ServiceName = QStringLiteral("org.example.wardkeep.Sentrel");
const QString ObjectPath = QStringLiteral("/org/example/wardkeep/Sentrel");
const QString Interface = QStringLiteral("org.example.wardkeep.Sentrel");

// A bus or a running copy that does not answer must not hold up the start.
constexpr int RequestNameTimeoutMs = 1000;
constexpr int ActivateTimeoutMs = 2000;

// RequestName's flag and answers, as the bus daemon defines them.
constexpr uint DoNotQueue = 4;
constexpr uint PrimaryOwner = 1;
constexpr uint Exists = 3;
constexpr uint AlreadyOwner = 4;

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::lockFilePath()
{
    // Qt gives no runtime directory when the one named is not private to the
    // user; a lock in the working directory would mean nothing.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QString() : QDir(runtime).filePath(QStringLiteral("wardkeep-sentrel.lock"));
}

void SingleInstance::Activate()
{
    Q_EMIT activationRequested();
}

std::optional<qint64> SingleInstance::lockOrFindHolder(QString* problem)
{
    const QString path = lockFilePath();
    if (path.isEmpty()) {
        *problem = QStringLiteral("there is no private runtime directory ($XDG_RUNTIME_DIR) for the lock");
        return std::nullopt;
    }
    // O_NOFOLLOW and the check below: only a regular file of ours is locked,
    // never whatever a link or a FIFO put there leads to.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        *problem = QStringLiteral("cannot open %1: %2").arg(path, errnoText(errno));
        return std::nullopt;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *problem = QStringLiteral("%1 is not a regular file").arg(path);
        return std::nullopt;
    }
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
        m_lockFd = fd;
        return -1;
    }
    const int error = errno;
    if (error != EACCES && error != EAGAIN) {
        ::close(fd);
        *problem = QStringLiteral("cannot lock %1: %2").arg(path, errnoText(error));
        return std::nullopt;
    }
    struct flock holder
    {
    };
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    const bool known = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0;
    ::close(fd);
    return known ? qint64(holder.l_pid) : 0;
}

SingleInstance::Claim SingleInstance::claim()
{
    // The lock first: it costs a few system calls, and holding it also keeps
    // a start without a bus from running beside this one.
    QString lockProblem;
    const std::optional<qint64> holder = lockOrFindHolder(&lockProblem);

    // main() has set a bus that does not answer aside already, so this
    // connects at once or fails at once.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Twice at most: an owner killed a moment ago may still hold the name
    // when asked, and be gone by the time it should answer. A hung owner
    // costs both time-outs, once each.
    for (int attempt = 0; bus.isConnected() && attempt < 2; ++attempt) {
        QDBusMessage request = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
        request << ServiceName << DoNotQueue;
        const QDBusMessage reply = bus.call(request, QDBus::Block, RequestNameTimeoutMs);
        const uint answer = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                                ? reply.arguments().constFirst().toUInt()
                                : 0;
        if (answer == PrimaryOwner || answer == AlreadyOwner) {
            bus.registerObject(ObjectPath, this, QDBusConnection::ExportScriptableSlots);
            return {};
        }
        if (answer != Exists)
            break;
        QDBusMessage activate =
            QDBusMessage::createMethodCall(ServiceName, ObjectPath, Interface, QStringLiteral("Activate"));
        const QDBusMessage done = bus.call(activate, QDBus::Block, ActivateTimeoutMs);
        if (done.type() == QDBusMessage::ReplyMessage)
            return {false, std::nullopt};
        if (attempt > 0)
            return {false, QStringLiteral("Wardkeep is already running in this session, but did not "
                                          "answer the request to show its window (%1).")
                               .arg(done.errorMessage())};
    }

    // No bus, or one that refused or did not answer in time: the lock decides.
    if (!holder)
        return {true, QStringLiteral("Cannot tell whether Wardkeep is already running (%1); starting anyway.")
                          .arg(lockProblem)};
    if (*holder < 0)
        return {};
    if (*holder > 0 && ::kill(pid_t(*holder), SIGUSR1) == 0)
        return {false, std::nullopt};
    return {false,
            QStringLiteral("Wardkeep is already running (it holds %1), but cannot be asked to show "
                           "its window%2.")
                .arg(lockFilePath(), *holder > 0 ? QStringLiteral(": ") + errnoText(errno) : QString())};
}

} // namespace wardkeep
