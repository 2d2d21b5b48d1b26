#include "desktop/SingleInstance.h"

#include "base/SystemError.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace wardkeep {

namespace {

const QString ServiceName = QStringLiteral("org.example.wardkeep.Sentrel");
const QString ObjectPath = QStringLiteral("/org/example/wardkeep/Sentrel");
const QString Interface = QStringLiteral("org.example.wardkeep.Sentrel");

// A running copy that does not answer must not hold up a second start for long.
constexpr int ActivateTimeoutMs = 2000;
// What a bus call gets when the connection's time is up already: a live
// daemon answers in well under a millisecond.
constexpr std::chrono::milliseconds LeastCallTime(100);

// RequestName's flag and answers, as the bus daemon defines them.
constexpr uint DoNotQueue = 4;
constexpr uint PrimaryOwner = 1;
constexpr uint Exists = 3;
constexpr uint AlreadyOwner = 4;

enum class NameAnswer { Granted, Taken, Refused, NoAnswer };

struct NameRequest
{
    NameAnswer answer = NameAnswer::Refused;
    QString error;
};

NameRequest requestName(QDBusConnection& bus, std::chrono::steady_clock::time_point deadline)
{
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    request << ServiceName << DoNotQueue;
    const auto left =
        std::max(LeastCallTime,
                 std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    const QDBusMessage reply = bus.call(request, QDBus::Block, int(left.count()));
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        const uint answer = reply.arguments().constFirst().toUInt();
        if (answer == PrimaryOwner || answer == AlreadyOwner)
            return {NameAnswer::Granted, QString()};
        if (answer == Exists)
            return {NameAnswer::Taken, QString()};
    }
    const QDBusError error(reply);
    const bool timedOut = error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout ||
                          error.type() == QDBusError::TimedOut;
    return {timedOut ? NameAnswer::NoAnswer : NameAnswer::Refused, reply.errorMessage()};
}

// The bus took the connection but not our request in time: the run goes on
// without it, and so do the programs it starts.
QString setBusAside()
{
    const QString address = QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return QStringLiteral("the session bus (%1) did not answer the request for the name %2 in time; "
                          "running without it")
        .arg(address, ServiceName);
}

bool activateOverBus(QDBusConnection& bus, QString* error)
{
    if (!bus.isConnected()) {
        *error = QStringLiteral("no session bus");
        return false;
    }
    QDBusMessage activate =
        QDBusMessage::createMethodCall(ServiceName, ObjectPath, Interface, QStringLiteral("Activate"));
    const QDBusMessage done = bus.call(activate, QDBus::Block, ActivateTimeoutMs);
    *error = done.errorMessage();
    return done.type() == QDBusMessage::ReplyMessage;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

void SingleInstance::Activate()
{
    Q_EMIT activationRequested();
}

SingleInstance::Claim SingleInstance::claim(std::chrono::steady_clock::time_point busDeadline,
                                            ShowRunning show)
{
    // The lock first: it costs a few system calls and needs no bus.
    const InstanceLock::State lock = m_lock.take();

    if (lock == InstanceLock::State::HeldByOther) {
        if (show == ShowRunning::No)
            return {false, {}, std::nullopt};
        const qint64 holder = m_lock.holder();
        if (holder > 0 && ::kill(pid_t(holder), SIGUSR1) == 0)
            return {false, {}, std::nullopt};
        const QString signalError = holder > 0 ? errnoText(errno) : QStringLiteral("its pid is unknown");
        // A holder the kernel cannot name (in another pid namespace, say) may
        // still be reached over the bus.
        QDBusConnection bus = QDBusConnection::sessionBus();
        QString busError;
        if (activateOverBus(bus, &busError))
            return {false, {}, std::nullopt};
        return {false,
                {QStringLiteral("Wardkeep is already running (it holds %1), but cannot be asked to show "
                                "its window: %2; %3.")
                     .arg(m_lock.path(), signalError, busError)},
                std::nullopt};
    }

    // main() has set a bus that does not answer aside already, so this
    // connects at once or fails at once.
    QDBusConnection bus = QDBusConnection::sessionBus();

    if (lock == InstanceLock::State::Ours) {
        Claim watcher;
        if (!bus.isConnected())
            return watcher;
        const NameRequest request = requestName(bus, busDeadline);
        switch (request.answer) {
        case NameAnswer::Granted:
            bus.registerObject(ObjectPath, this, QDBusConnection::ExportScriptableSlots);
            break;
        case NameAnswer::Taken:
            // Whatever holds the name is no watcher: that one would hold the lock.
            watcher.problems << QStringLiteral(
                                    "another program owns the name %1 on the session bus; this one "
                                    "holds %2 and is the watcher, without the name")
                                    .arg(ServiceName, m_lock.path());
            break;
        case NameAnswer::Refused:
            watcher.problems << QStringLiteral("the session bus refused the name %1 (%2); running without it")
                                    .arg(ServiceName, request.error);
            break;
        case NameAnswer::NoAnswer:
            watcher.problems << setBusAside();
            break;
        }
        return watcher;
    }

    // No lock at all: the bus name is all there is to go by.
    Claim unsure;
    unsure.noLock = QStringLiteral("No lock could be had to keep a second Sentrel from running beside this "
                                   "one: %1. Wardkeep runs, but another start may now run beside it, "
                                   "and both would alert and write the watch list. Once that is mended, "
                                   "start Wardkeep again.")
                        .arg(m_lock.problem());
    unsure.problems << *unsure.noLock;
    // Twice at most: an owner killed a moment ago may still hold the name
    // when asked, and be gone by the time it should answer. A hung owner
    // costs the time-out twice.
    for (int attempt = 0; bus.isConnected() && attempt < 2; ++attempt) {
        const NameRequest request = requestName(bus, busDeadline);
        if (request.answer == NameAnswer::Granted) {
            bus.registerObject(ObjectPath, this, QDBusConnection::ExportScriptableSlots);
            return unsure;
        }
        if (request.answer == NameAnswer::NoAnswer) {
            unsure.problems << setBusAside();
            return unsure;
        }
        if (request.answer == NameAnswer::Refused)
            return unsure;
        if (show == ShowRunning::No)
            return {false, {}, std::nullopt};
        QString error;
        if (activateOverBus(bus, &error))
            return {false, {}, std::nullopt};
        if (attempt > 0)
            return {false,
                    {QStringLiteral("Wardkeep is already running in this session, but did not answer the "
                                    "request to show its window (%1).")
                         .arg(error)},
                    std::nullopt};
    }
    return unsure;
}

} // namespace wardkeep
