#include "notify/DesktopNotifier.h"

#include <algorithm>

#include "notify/NotificationsDBus.h"

#include <wardkeep_config.h>

#include <QDBusConnection>
#include <QStandardPaths>

#include <utility>

namespace wardkeep {

namespace {

// The urgency hint's values.
constexpr uchar NormalUrgency = 1;
constexpr uchar CriticalUrgency = 2;

const QString DefaultAction = QStringLiteral("default");

std::unique_ptr<NotificationsDBus> sessionServer()
{
    // main() (or the single-instance claim) sets a bus that misbehaved aside
    // this way; a connection made before that must not be used either.
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS") == "disabled:")
        return nullptr;
    return std::make_unique<NotificationsDBus>(QDBusConnection::sessionBus());
}

// The icon the desktop entry names, where it is installed; a standard one
// every icon theme has otherwise (a build tree, a portable copy).
QString installedIcon()
{
    const bool installed = !QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                   QStringLiteral("icons/hicolor/scalable/apps/wardkeep.svg"))
                                .isEmpty();
    return installed ? QStringLiteral("wardkeep") : QString();
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : DesktopNotifier(sessionServer(), parent) {}

DesktopNotifier::DesktopNotifier(std::unique_ptr<NotificationsDBus> server, QObject* parent)
    : QObject(parent), m_server(std::move(server))
{
    if (!m_server || !m_server->connected()) {
        m_server.reset();
        return;
    }
    connect(m_server.get(), &NotificationsDBus::actionInvoked, this, &DesktopNotifier::actionInvoked);
    connect(m_server.get(), &NotificationsDBus::notificationClosed, this,
            [this](uint id, uint, const QString& sender) { closed(id, sender); });
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::tell(const QString& entry, const QString& text, Urgency urgency)
{
    if (!m_server)
        return;
    Told& told = m_told[entry];
    if (told.pending) {
        told.next.emplace(text, urgency);
        return;
    }
    send(entry, text, urgency);
}

void DesktopNotifier::send(const QString& entry, const QString& text, Urgency urgency)
{
    Told& told = m_told[entry];
    const bool critical = urgency == Urgency::Critical;
    NotificationsDBus::Notification n;
    n.appName = QStringLiteral("Wardkeep");
    n.replacesId = told.id;
    // Looked for at the first alert rather than at start-up.
    if (!m_icon)
        m_icon = installedIcon();
    n.appIcon = m_icon->isEmpty()
                    ? (critical ? QStringLiteral("dialog-warning") : QStringLiteral("dialog-information"))
                    : *m_icon;
    // The first line is what happened; what follows (the program that was
    // started, a sound that could not play) goes in the body. The body may be
    // read as markup (every common server does), so it is escaped.
    const qsizetype lineEnd = text.indexOf(u'\n');
    n.summary = text.left(lineEnd);
    if (lineEnd >= 0)
        n.body = text.mid(lineEnd + 1).toHtmlEscaped();
    n.actions = {DefaultAction, QStringLiteral("Show Wardkeep")};
    n.hints.insert(QStringLiteral("urgency"),
                   QVariant::fromValue(critical ? CriticalUrgency : NormalUrgency));
    n.hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(WARDKEEP_DESKTOP_ID));
    told.pending = true;
    m_server->notify(n, TimeLimitMs, [this, entry](std::optional<uint> id, const QString& server) {
        answered(entry, id, server);
    });
}

void DesktopNotifier::answered(const QString& entry, std::optional<uint> id, const QString& server)
{
    Told& told = m_told[entry];
    told.pending = false;
    // A server that failed or did not answer in time: whatever it shows, we
    // no longer know its id, and the next one stands on its own.
    told.id = id.value_or(0);
    told.server = id ? server : QString();
    if (told.next) {
        const auto [text, urgency] = *std::exchange(told.next, std::nullopt);
        send(entry, text, urgency);
    }
}

void DesktopNotifier::actionInvoked(uint id, const QString& actionKey, const QString& sender)
{
    if (id == 0 || actionKey != DefaultAction)
        return;
    // Any program on the bus may send the signal; only the server we called
    // speaks for our notification.
    for (const auto& [entry, told] : m_told) {
        if (told.id == id && !told.server.isEmpty() && told.server == sender) {
            Q_EMIT activated();
            return;
        }
    }
}

void DesktopNotifier::closed(uint id, const QString& sender)
{
    if (id == 0)
        return;
    // Gone from the screen: the next one for that entry is a new notification.
    for (auto it = m_told.begin(); it != m_told.end();) {
        if (it->second.id == id && it->second.server == sender && !it->second.pending)
            it = m_told.erase(it);
        else
            ++it;
    }
}

bool DesktopNotifier::shows(uint id) const
{
    return id != 0 &&
           std::any_of(m_told.begin(), m_told.end(), [id](const auto& told) { return told.second.id == id; });
}

} // namespace wardkeep
