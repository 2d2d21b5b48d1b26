#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace wardkeep {

class NotificationsDBus;

// Tells alerts and all-clears to the desktop's notification server as well,
// one notification per watch entry: a newer one for the same entry replaces
// the last. Nothing here ever waits: each call goes out asynchronously and is
// given up after a short time limit, so a missing server, or one that never
// answers, costs the window nothing.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    enum class Urgency { Normal, Critical };

    // After this long a call the server has not answered is dropped.
    static constexpr int TimeLimitMs = 1500;

    // Over the session bus; over none when it was set aside as "disabled:".
    explicit DesktopNotifier(QObject* parent = nullptr);
    // Over the server given; none: nothing is sent.
    explicit DesktopNotifier(std::unique_ptr<NotificationsDBus> server, QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // entry: the lower-cased watch entry the text is about. Returns at once.
    void tell(const QString& entry, const QString& text, Urgency urgency);

    // Whether one of our notifications with this id is on show, as far as
    // the server has told us.
    bool shows(uint id) const;

Q_SIGNALS:
    // The user clicked one of our notifications: the main window should come back.
    void activated();

private:
    struct Told
    {
        // The server's id of the entry's notification on show; 0 for none.
        uint id = 0;
        // The unique bus name of the server that gave the id: only its
        // signals are about our notification.
        QString server;
        // A call for this entry is out: a newer text waits for its id, so it
        // replaces the notification rather than stand beside it.
        bool pending = false;
        std::optional<std::pair<QString, Urgency>> next;
    };

    void send(const QString& entry, const QString& text, Urgency urgency);
    void answered(const QString& entry, std::optional<uint> id, const QString& server);
    void actionInvoked(uint id, const QString& actionKey, const QString& sender);
    void closed(uint id, const QString& sender);

    std::unique_ptr<NotificationsDBus> m_server;
    std::optional<QString> m_icon;
    std::map<QString, Told> m_told;
};

} // namespace wardkeep
