#include "notify/NotificationsDBus.h"

#include <QDBusError>

#include <utility>

namespace wardkeep {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

// Takes one Notify's answer. QDBusConnection::callWithCallback posts a reply
// to its receiver from the bus thread just as it posts signals, so the two
// keep the order the bus brought them in. A QDBusPendingCallWatcher does not
// (Qt 6.4): on a call answered before the watcher exists, finished() takes two
// trips through the event queue, and a NotificationClosed the server sent
// after the answer reaches us first, for a notification we do not yet know.
class NotifyAnswer : public QObject
{
    Q_OBJECT

public:
    NotifyAnswer(NotificationsDBus::Answered answered, QObject* parent)
        : QObject(parent), m_answered(std::move(answered))
    {
    }

public Q_SLOTS:
    // Takes the whole message, so a reply of the wrong type still ends the call.
    void replied(const QDBusMessage& reply)
    {
        const QVariant id = reply.arguments().value(0);
        if (id.typeId() == QMetaType::UInt)
            finish(id.toUInt(), reply.service());
        else
            finish(std::nullopt, QString());
    }
    void failed(const QDBusError&, const QDBusMessage&) { finish(std::nullopt, QString()); }

public:
    void finish(std::optional<uint> id, const QString& server)
    {
        if (!m_answered)
            return;
        deleteLater();
        std::exchange(m_answered, {})(id, server);
    }

private:
    NotificationsDBus::Answered m_answered;
};

} // namespace

NotificationsDBus::NotificationsDBus(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    // Matched on any sender: naming the service would make Qt ask the bus for
    // its owner there and then, a blocking call. Each signal carries its
    // sender instead, which the receiver holds against the server that
    // answered. QDBusConnection::connect takes only the SLOT() form.
    m_bus.connect(QString(), Path, Interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(receiveActionInvoked(uint, QString, QDBusMessage)));
    m_bus.connect(QString(), Path, Interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(receiveNotificationClosed(uint, uint, QDBusMessage)));
}

void NotificationsDBus::receiveActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message)
{
    Q_EMIT actionInvoked(id, actionKey, message.service());
}

void NotificationsDBus::receiveNotificationClosed(uint id, uint reason, const QDBusMessage& message)
{
    Q_EMIT notificationClosed(id, reason, message.service());
}

void NotificationsDBus::notify(const Notification& notification, int timeLimitMs, Answered answered)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    call << notification.appName << notification.replacesId << notification.appIcon << notification.summary
         << notification.body << notification.actions << notification.hints << notification.expireTimeout;
    auto* answer = new NotifyAnswer(std::move(answered), this);
    // Only the SIGNAL()/SLOT() form exists for callbacks.
    if (!m_bus.callWithCallback(call, answer, SLOT(replied(QDBusMessage)),
                                SLOT(failed(QDBusError, QDBusMessage)), timeLimitMs)) {
        // Not even sent: told as a failure all the same, and never from
        // inside this call.
        QMetaObject::invokeMethod(
            answer, [answer] { answer->finish(std::nullopt, QString()); }, Qt::QueuedConnection);
    }
}

} // namespace wardkeep

// NotifyAnswer's meta-object.
#include "NotificationsDBus.moc"
