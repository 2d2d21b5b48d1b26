#include "notify/NotificationsDBus.h"

#include <QDBusMessage>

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
    // its owner there and then, a blocking call. The ids we gave out tell our
    // signals apart. QDBusConnection::connect takes only the SIGNAL() form.
    m_bus.connect(QString(), Path, Interface, QStringLiteral("ActionInvoked"), this,
                  SIGNAL(actionInvoked(uint, QString)));
    m_bus.connect(QString(), Path, Interface, QStringLiteral("NotificationClosed"), this,
                  SIGNAL(notificationClosed(uint, uint)));
}

QDBusPendingReply<uint> NotificationsDBus::notify(const Notification& notification, int timeLimitMs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    call << notification.appName << notification.replacesId << notification.appIcon << notification.summary
         << notification.body << notification.actions << notification.hints << notification.expireTimeout;
    return m_bus.asyncCall(call, timeLimitMs);
}

} // namespace wardkeep
