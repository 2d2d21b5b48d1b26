#include "desktop/SecretStore.h"

#include "desktop/HistoryRecord.h"

#include <wardkeep_config.h>

// GLib's headers name members "signals": they come before anything of Qt's
// that could define the word (this project builds with QT_NO_KEYWORDS anyway).
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <QAtomicInteger>
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QMetaObject>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <dlfcn.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace wardkeep {

namespace {

constexpr char SecretsName[] = "org.freedesktop.secrets";

// The soname of Debian's libsecret-1-0.
constexpr char SoName[] = "libsecret-1.so.0";

// libsecret, and the GObject and GIO it brings, loaded by the keyring's own
// thread when it is first asked for something, not linked: linking maps and
// relocates eight more libraries at every start, before the window can come.
// GLib itself is in the process already (Qt links it) and is called directly.
struct SecretLibrary
{
    decltype(&::g_object_ref) object_ref;
    decltype(&::g_object_unref) object_unref;
    decltype(&::g_cancellable_new) cancellable_new;
    decltype(&::g_cancellable_cancel) cancellable_cancel;
    decltype(&::g_io_error_quark) io_error_quark;
    decltype(&::g_dbus_error_quark) dbus_error_quark;
    decltype(&::g_bus_get) bus_get;
    decltype(&::g_bus_get_finish) bus_get_finish;
    decltype(&::g_dbus_connection_set_exit_on_close) dbus_connection_set_exit_on_close;
    decltype(&::secret_service_get) service_get;
    decltype(&::secret_service_get_finish) service_get_finish;
    decltype(&::secret_service_search) service_search;
    decltype(&::secret_service_search_finish) service_search_finish;
    decltype(&::secret_item_get_locked) item_get_locked;
    decltype(&::secret_item_get_secret) item_get_secret;
    decltype(&::secret_value_get_text) value_get_text;
    decltype(&::secret_value_unref) value_unref;
    decltype(&::secret_password_storev) password_storev;
    decltype(&::secret_password_store_finish) password_store_finish;
    decltype(&::secret_password_clearv) password_clearv;
    decltype(&::secret_password_clear_finish) password_clear_finish;
};

struct LoadedLibrary
{
    SecretLibrary library{};
    bool ok = false;
    QString why;
};

LoadedLibrary loadLibrary()
{
    LoadedLibrary loaded;
    // Kept for the life of the program: GLib's types cannot be unloaded.
    void* handle = ::dlopen(SoName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        loaded.why = QString::fromLocal8Bit(::dlerror());
        return loaded;
    }
    bool complete = true;
    // Found in libsecret or in the libraries it was loaded with.
    const auto bind = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
        if (!slot) {
            complete = false;
            loaded.why =
                QStringLiteral("%1 has no %2").arg(QString::fromLatin1(SoName), QString::fromLatin1(name));
        }
    };
    SecretLibrary& l = loaded.library;
    bind(l.object_ref, "g_object_ref");
    bind(l.object_unref, "g_object_unref");
    bind(l.cancellable_new, "g_cancellable_new");
    bind(l.cancellable_cancel, "g_cancellable_cancel");
    bind(l.io_error_quark, "g_io_error_quark");
    bind(l.dbus_error_quark, "g_dbus_error_quark");
    bind(l.bus_get, "g_bus_get");
    bind(l.bus_get_finish, "g_bus_get_finish");
    bind(l.dbus_connection_set_exit_on_close, "g_dbus_connection_set_exit_on_close");
    bind(l.service_get, "secret_service_get");
    bind(l.service_get_finish, "secret_service_get_finish");
    bind(l.service_search, "secret_service_search");
    bind(l.service_search_finish, "secret_service_search_finish");
    bind(l.item_get_locked, "secret_item_get_locked");
    bind(l.item_get_secret, "secret_item_get_secret");
    bind(l.value_get_text, "secret_value_get_text");
    bind(l.value_unref, "secret_value_unref");
    bind(l.password_storev, "secret_password_storev");
    bind(l.password_store_finish, "secret_password_store_finish");
    bind(l.password_clearv, "secret_password_clearv");
    bind(l.password_clear_finish, "secret_password_clear_finish");
    loaded.ok = complete;
    return loaded;
}

// Null when it cannot be loaded, with the reason in why.
const SecretLibrary* secretLibrary(QString* why)
{
    static std::once_flag once;
    static LoadedLibrary loaded;
    std::call_once(once, [] { loaded = loadLibrary(); });
    if (!loaded.ok)
        *why = loaded.why;
    return loaded.ok ? &loaded.library : nullptr;
}

// One schema for the mail password: the program's desktop id names it, so a
// keyring manager tells whose item it is, and clear() can find every item of
// ours whatever account it was kept for.
const SecretSchema& mailSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = WARDKEEP_DESKTOP_ID ".Mail";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"server", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

QString seconds(std::chrono::milliseconds limit)
{
    return QString::number(double(limit.count()) / 1000.0, 'g', 3);
}

QString noService()
{
    return QStringLiteral("No keyring (Secret Service) runs in this desktop session.");
}

QString noAnswerWithin(std::chrono::milliseconds limit)
{
    return QStringLiteral("The desktop's keyring did not answer within %1 seconds.").arg(seconds(limit));
}

QString busUnreachable(const QString& why)
{
    return QStringLiteral("The session bus, where the desktop's keyring is found, cannot be reached: %1.")
        .arg(HistoryRecord::oneLine(why));
}

// With no address and no bus in the runtime folder, a bus library would
// start one of its own through dbus-launch (X11 autolaunch), which would
// outlive us: without a session bus there is no keyring to ask.
std::optional<QString> noSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return std::nullopt;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat bus;
    if (!runtime.isEmpty() && ::stat((runtime + "/bus").constData(), &bus) == 0 && S_ISSOCK(bus.st_mode))
        return std::nullopt;
    return QStringLiteral("There is no session bus, where the desktop's keyring would be found.");
}

// Whether a keyring is there, asked of the bus alone through QtDBus, which
// the program has loaded anyway: libsecret, with the GIO and GObject it
// brings, is the larger part of what a start maps, and a start where nothing
// is remembered needs none of it. Runs on the keyring's own thread, on a
// connection of its own, made for the question and closed after it: Qt keeps
// the first default session bus a process opens for good, even one that
// failed, and the bus the environment names now is the one to ask.
std::optional<QString> probeBus(std::chrono::milliseconds limit)
{
    if (std::optional<QString> missing = noSessionBus())
        return missing;
    static QAtomicInteger<quint32> probes;
    const QString name = QStringLiteral("wardkeep-keyring-probe-%1").arg(probes.fetchAndAddRelaxed(1));
    std::optional<QString> answer;
    {
        // The address as it is now: libdbus keeps the one it read first.
        QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        if (address.isEmpty())
            address = QStringLiteral("unix:path=") + qEnvironmentVariable("XDG_RUNTIME_DIR") +
                      QStringLiteral("/bus");
        const QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        if (!bus.isConnected()) {
            answer = busUnreachable(bus.lastError().message());
        } else {
            const QString daemon = QStringLiteral("org.freedesktop.DBus");
            // Only the daemon's own reply counts, whatever else reaches the connection.
            const auto ask = [&](const QString& method, const QVariantList& arguments,
                                 const QString& signature, QString* problem) -> std::optional<QVariant> {
                QDBusMessage call = QDBusMessage::createMethodCall(
                    daemon, QStringLiteral("/org/freedesktop/DBus"), daemon, method);
                call.setArguments(arguments);
                call.setAutoStartService(false);
                const QDBusMessage reply = bus.call(call, QDBus::Block, int(limit.count()));
                if (reply.type() == QDBusMessage::ReplyMessage && reply.service() == daemon &&
                    reply.signature() == signature && reply.arguments().size() == 1)
                    return reply.arguments().constFirst();
                if (reply.type() == QDBusMessage::ErrorMessage &&
                    (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
                     reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout")))
                    *problem = noAnswerWithin(limit);
                else if (reply.type() == QDBusMessage::ErrorMessage)
                    *problem = QStringLiteral("The desktop's keyring cannot be used: %1.")
                                   .arg(HistoryRecord::oneLine(reply.errorMessage()));
                else
                    *problem = QStringLiteral("The desktop's keyring gave no answer.");
                return std::nullopt;
            };
            QString problem;
            const std::optional<QVariant> owned =
                ask(QStringLiteral("NameHasOwner"), {QString::fromLatin1(SecretsName)}, QStringLiteral("b"),
                    &problem);
            if (!owned) {
                answer = problem;
            } else if (!owned->toBool()) {
                // Not running, but the bus would start it at the first call.
                const std::optional<QVariant> names =
                    ask(QStringLiteral("ListActivatableNames"), {}, QStringLiteral("as"), &problem);
                if (!names)
                    answer = problem;
                else if (!names->toStringList().contains(QLatin1String(SecretsName)))
                    answer = noService();
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return answer;
}

// The state of one asynchronous GIO call, shared with its callback: a call
// that never comes back after being cancelled must not leave the callback a
// dangling pointer.
struct CallState
{
    explicit CallState(const SecretLibrary& library) : lib(library) {}
    ~CallState()
    {
        if (result)
            lib.object_unref(result);
    }
    CallState(const CallState&) = delete;
    CallState& operator=(const CallState&) = delete;

    const SecretLibrary& lib;
    GAsyncResult* result = nullptr;
    bool done = false;
};

// The steps of one operation, run on the worker's own main context, with one
// time limit for all of them.
class TimedCall
{
public:
    TimedCall(const SecretLibrary& library, GMainContext* context, std::chrono::milliseconds limit)
        : m_lib(library), m_context(context), m_limit(limit), m_cancellable(library.cancellable_new())
    {
        // The cancellation is what ends a step that is past the limit: GIO
        // finishes a cancelled call at once, with G_IO_ERROR_CANCELLED.
        m_cancelTimer = addTimer(limit, [](gpointer self) -> gboolean {
            auto* call = static_cast<TimedCall*>(self);
            call->m_timedOut = true;
            call->m_lib.cancellable_cancel(call->m_cancellable);
            return G_SOURCE_REMOVE;
        });
        // A library that never answers a cancelled call still lets go of us
        // a little later.
        m_giveUpTimer = addTimer(limit + GiveUpGrace, [](gpointer self) -> gboolean {
            static_cast<TimedCall*>(self)->m_gaveUp = true;
            return G_SOURCE_REMOVE;
        });
    }

    ~TimedCall()
    {
        for (GSource* timer : {m_cancelTimer, m_giveUpTimer}) {
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        m_lib.object_unref(m_cancellable);
    }

    TimedCall(const TimedCall&) = delete;
    TimedCall& operator=(const TimedCall&) = delete;

    const SecretLibrary& lib() const { return m_lib; }
    GCancellable* cancellable() const { return m_cancellable; }

    // Starts one asynchronous call through start(callback, userData) and runs
    // the context until it has finished. Null when it did not come back even
    // after its cancellation, which counts as past the limit.
    std::shared_ptr<CallState> run(const std::function<void(GAsyncReadyCallback, gpointer)>& start)
    {
        auto state = std::make_shared<CallState>(m_lib);
        start(&TimedCall::finished, new std::shared_ptr<CallState>(state));
        while (!state->done && !m_gaveUp)
            g_main_context_iteration(m_context, TRUE);
        if (!state->done) {
            m_timedOut = true;
            return nullptr;
        }
        return state;
    }

    // Why the operation failed, for the user, from the error of a step.
    QString failure(const GError* error) const
    {
        if (m_timedOut)
            return noAnswerWithin(m_limit);
        if (!error)
            return QStringLiteral("The desktop's keyring gave no answer.");
        // G_DBUS_ERROR and G_IO_ERROR would call into GIO by name.
        const GQuark dbusError = m_lib.dbus_error_quark();
        if (g_error_matches(error, dbusError, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(error, dbusError, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
            return noService();
        // Not ours, so the user's: the keyring's own prompt was dismissed.
        if (g_error_matches(error, m_lib.io_error_quark(), G_IO_ERROR_CANCELLED))
            return QStringLiteral("The desktop's keyring was not unlocked.");
        return QStringLiteral("The desktop's keyring cannot be used: %1.")
            .arg(HistoryRecord::oneLine(QString::fromUtf8(error->message)));
    }

    bool timedOut() const { return m_timedOut; }

private:
    static constexpr std::chrono::milliseconds GiveUpGrace{500};

    GSource* addTimer(std::chrono::milliseconds after, GSourceFunc function)
    {
        GSource* timer = g_timeout_source_new(guint(after.count()));
        g_source_set_callback(timer, function, this, nullptr);
        g_source_attach(timer, m_context);
        return timer;
    }

    static void finished(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* state = static_cast<std::shared_ptr<CallState>*>(data);
        // Plain casts: GObject's checked ones would call into it by name.
        (*state)->result = static_cast<GAsyncResult*>((*state)->lib.object_ref(result));
        (*state)->done = true;
        delete state;
    }

    const SecretLibrary& m_lib;
    GMainContext* m_context;
    std::chrono::milliseconds m_limit;
    GCancellable* m_cancellable;
    GSource* m_cancelTimer = nullptr;
    GSource* m_giveUpTimer = nullptr;
    bool m_timedOut = false;
    bool m_gaveUp = false;
};

struct ErrorHolder
{
    GError* error = nullptr;
    ~ErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
};

} // namespace

class SecretStore::Worker
{
public:
    struct Job
    {
        Operation operation;
        Account account;
        QString password;
    };

    Worker(SecretStore* owner, std::chrono::milliseconds limit) : m_owner(owner), m_limit(limit)
    {
        m_thread = std::thread([this] { run(); });
    }

    ~Worker()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void add(Job job)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        // Every call of this thread finishes in this context, so no answer of
        // libsecret's ever depends on the window thread running GLib's loop.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_jobs.empty())
                    break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            Answer answer = perform(context, job);
            job.password.fill(QChar(0));
            SecretStore* owner = m_owner;
            QMetaObject::invokeMethod(
                owner,
                [owner, answer = std::move(answer)] {
                    --owner->m_pending;
                    Q_EMIT owner->answered(answer);
                },
                Qt::QueuedConnection);
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    Answer perform(GMainContext* context, const Job& job)
    {
        Answer answer;
        answer.operation = job.operation;
        if (job.operation == SecretStore::Operation::Probe) {
            answer.unavailable = probeBus(m_limit);
            return answer;
        }
        QString why;
        const SecretLibrary* library = secretLibrary(&why);
        if (!library) {
            answer.unavailable =
                QStringLiteral("The desktop's keyring cannot be reached: libsecret (package libsecret-1-0) "
                               "cannot be loaded: %1.")
                    .arg(HistoryRecord::oneLine(why));
            return answer;
        }
        TimedCall call(*library, context, m_limit);
        QString problem;
        GDBusConnection* bus = sessionBus(call, &problem);
        if (!bus) {
            answer.unavailable = problem;
            return answer;
        }
        switch (job.operation) {
        case SecretStore::Operation::Probe:
            break;
        case SecretStore::Operation::Lookup:
            answer.unavailable = lookup(call, job.account, &answer.password);
            break;
        case SecretStore::Operation::Store:
            answer.unavailable = clear(call);
            if (!answer.unavailable)
                answer.unavailable = store(call, job.account, job.password);
            break;
        case SecretStore::Operation::Clear:
            answer.unavailable = clear(call);
            break;
        }
        library->object_unref(bus);
        return answer;
    }

    // The shared session bus connection libsecret uses too.
    static GDBusConnection* sessionBus(TimedCall& call, QString* problem)
    {
        if (std::optional<QString> missing = noSessionBus()) {
            *problem = *missing;
            return nullptr;
        }
        const SecretLibrary& lib = call.lib();
        const auto state = call.run([&](GAsyncReadyCallback done, gpointer data) {
            lib.bus_get(G_BUS_TYPE_SESSION, call.cancellable(), done, data);
        });
        ErrorHolder error;
        GDBusConnection* bus = state ? lib.bus_get_finish(state->result, &error.error) : nullptr;
        if (!bus) {
            *problem = call.timedOut() || !error.error
                           ? call.failure(error.error)
                           : busUnreachable(QString::fromUtf8(error.error->message));
            return nullptr;
        }
        // GIO's shared connection ends the whole program when the bus goes
        // away (its exit-on-close default); the rest of sentrel goes on
        // without a bus, and so must this.
        lib.dbus_connection_set_exit_on_close(bus, FALSE);
        return bus;
    }

    static GHashTable* accountAttributes(const QByteArray& server, const QByteArray& user)
    {
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, gpointer("server"), gpointer(server.constData()));
        g_hash_table_insert(attributes, gpointer("user"), gpointer(user.constData()));
        return attributes;
    }

    static std::optional<QString> lookup(TimedCall& call, const Account& account,
                                         std::optional<QString>* password)
    {
        const SecretLibrary& lib = call.lib();
        const auto got = call.run([&](GAsyncReadyCallback done, gpointer data) {
            lib.service_get(SECRET_SERVICE_OPEN_SESSION, call.cancellable(), done, data);
        });
        ErrorHolder error;
        SecretService* service = got ? lib.service_get_finish(got->result, &error.error) : nullptr;
        if (!service)
            return call.failure(error.error);

        const QByteArray server = account.server.toUtf8();
        const QByteArray user = account.user.toUtf8();
        GHashTable* attributes = accountAttributes(server, user);
        // A locked keyring shows its own prompt for the password; an item
        // still locked afterwards is one the user chose not to unlock.
        const auto searched = call.run([&](GAsyncReadyCallback done, gpointer data) {
            lib.service_search(service, &mailSchema(), attributes,
                               SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                               call.cancellable(), done, data);
        });
        GList* items =
            searched ? lib.service_search_finish(service, searched->result, &error.error) : nullptr;
        g_hash_table_unref(attributes);
        std::optional<QString> problem;
        if (!items && (error.error || !searched))
            problem = call.failure(error.error);
        for (GList* node = items; node && !password->has_value() && !problem; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (lib.item_get_locked(item)) {
                problem = QStringLiteral("The desktop's keyring is locked and was not unlocked.");
                break;
            }
            if (SecretValue* value = lib.item_get_secret(item)) {
                if (const gchar* text = lib.value_get_text(value))
                    *password = QString::fromUtf8(text);
                lib.value_unref(value);
            }
        }
        g_list_free_full(items, lib.object_unref);
        lib.object_unref(service);
        return problem;
    }

    static std::optional<QString> store(TimedCall& call, const Account& account, const QString& password)
    {
        const SecretLibrary& lib = call.lib();
        const QByteArray server = account.server.toUtf8();
        const QByteArray user = account.user.toUtf8();
        const QByteArray label = SecretStore::label(account).toUtf8();
        QByteArray secret = password.toUtf8();
        GHashTable* attributes = accountAttributes(server, user);
        const auto stored = call.run([&](GAsyncReadyCallback done, gpointer data) {
            lib.password_storev(&mailSchema(), attributes, SECRET_COLLECTION_DEFAULT, label.constData(),
                                secret.constData(), call.cancellable(), done, data);
        });
        secret.fill('\0');
        g_hash_table_unref(attributes);
        ErrorHolder error;
        if (!stored || !lib.password_store_finish(stored->result, &error.error))
            return call.failure(error.error);
        return std::nullopt;
    }

    static std::optional<QString> clear(TimedCall& call)
    {
        const SecretLibrary& lib = call.lib();
        // No attributes: every item of the schema, whatever its account.
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        const auto cleared = call.run([&](GAsyncReadyCallback done, gpointer data) {
            lib.password_clearv(&mailSchema(), attributes, call.cancellable(), done, data);
        });
        g_hash_table_unref(attributes);
        if (!cleared)
            return call.failure(nullptr);
        ErrorHolder error;
        // False without an error: there was nothing to remove.
        if (!lib.password_clear_finish(cleared->result, &error.error) && error.error)
            return call.failure(error.error);
        return std::nullopt;
    }

    SecretStore* m_owner;
    std::chrono::milliseconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

SecretStore::SecretStore(std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent), m_worker(std::make_unique<Worker>(this, limit))
{
}

SecretStore::~SecretStore()
{
    m_worker.reset();
}

QString SecretStore::label(const Account& account)
{
    return QStringLiteral("Wardkeep mail password for %1 on %2")
        .arg(account.user.isEmpty() ? QStringLiteral("(no user name)") : account.user,
             account.server.isEmpty() ? QStringLiteral("(no server)") : account.server);
}

void SecretStore::queue(Operation operation, Account account, QString password)
{
    ++m_pending;
    m_worker->add({operation, std::move(account), std::move(password)});
}

void SecretStore::probe()
{
    queue(Operation::Probe, {}, {});
}

void SecretStore::lookup(const Account& account)
{
    queue(Operation::Lookup, account, {});
}

void SecretStore::store(const Account& account, const QString& password)
{
    queue(Operation::Store, account, password);
}

void SecretStore::clear()
{
    queue(Operation::Clear, {}, {});
}

} // namespace wardkeep
