#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace wardkeep {

// The desktop's notification server (org.freedesktop.Notifications) as a
// typed proxy: the one call we make and the two signals we listen to. It never
// asks whether the server is there: the bus answers a call to a missing one at
// once, or starts it. Any program on the bus may send a signal that looks like
// the server's: each comes with its sender's unique name, to be held against
// the one that answered our call.
class NotificationsDBus : public QObject
{
    Q_OBJECT

public:
    struct Notification
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        // Pairs of action key and label.
        QStringList actions;
        QVariantMap hints;
        // -1: the server's own choice.
        int expireTimeout = -1;
    };

    // bus: a connection that is not connected (no bus, or one set aside as
    // "disabled:") makes every call fail at once.
    explicit NotificationsDBus(const QDBusConnection& bus, QObject* parent = nullptr);

    bool connected() const { return m_bus.isConnected(); }

    // Returns at once. answered gets the notification's id and the unique
    // name of the server that answered, or no id when the server failed or
    // gave no answer within timeLimitMs. It runs on this object's thread in
    // the order the bus brought the answer among the signals below: after a
    // signal the server sent before it, before one sent after it.
    using Answered = std::function<void(std::optional<uint> id, const QString& server)>;
    void notify(const Notification& notification, int timeLimitMs, Answered answered);

Q_SIGNALS:
    // sender: the unique bus name the signal came from.
    void actionInvoked(uint id, const QString& actionKey, const QString& sender);
    void notificationClosed(uint id, uint reason, const QString& sender);

private Q_SLOTS:
    void receiveActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);
    void receiveNotificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    QDBusConnection m_bus;
};

} // namespace wardkeep
