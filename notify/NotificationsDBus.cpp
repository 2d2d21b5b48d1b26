#include "notify/NotificationsDBus.h"

namespace wardkeep {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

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

QDBusPendingReply<uint> NotificationsDBus::notify(const Notification& notification, int timeLimitMs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    call << notification.appName << notification.replacesId << notification.appIcon << notification.summary
         << notification.body << notification.actions << notification.hints << notification.expireTimeout;
    return m_bus.asyncCall(call, timeLimitMs);
}

} // namespace wardkeep
