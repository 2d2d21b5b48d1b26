#include "desktop/SecretStore.h"

#include "desktop/HistoryRecord.h"

#include <wardkeep_config.h>

// GLib's headers name members "signals": they come before anything of Qt's
// that could define the word (this project builds with QT_NO_KEYWORDS anyway).
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <QByteArray>
#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace wardkeep {

namespace {

constexpr char SecretsName[] = "org.freedesktop.secrets";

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

// The state of one asynchronous GIO call, shared with its callback: a call
// that never comes back after being cancelled must not leave the callback a
// dangling pointer.
struct CallState
{
    GObject* source = nullptr;
    GAsyncResult* result = nullptr;
    bool done = false;

    ~CallState()
    {
        if (result)
            g_object_unref(result);
        if (source)
            g_object_unref(source);
    }
};

// The steps of one operation, run on the worker's own main context, with one
// time limit for all of them.
class TimedCall
{
public:
    TimedCall(GMainContext* context, std::chrono::milliseconds limit)
        : m_context(context), m_limit(limit), m_cancellable(g_cancellable_new())
    {
        // The cancellation is what ends a step that is past the limit: GIO
        // finishes a cancelled call at once, with G_IO_ERROR_CANCELLED.
        m_cancelTimer = addTimer(limit, [](gpointer self) -> gboolean {
            auto* call = static_cast<TimedCall*>(self);
            call->m_timedOut = true;
            g_cancellable_cancel(call->m_cancellable);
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
        g_object_unref(m_cancellable);
    }

    TimedCall(const TimedCall&) = delete;
    TimedCall& operator=(const TimedCall&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }

    // Starts one asynchronous call through start(callback, userData) and runs
    // the context until it has finished. Null when it did not come back even
    // after its cancellation, which counts as past the limit.
    std::shared_ptr<CallState> run(const std::function<void(GAsyncReadyCallback, gpointer)>& start)
    {
        auto state = std::make_shared<CallState>();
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
            return QStringLiteral("The desktop's keyring did not answer within %1 seconds.")
                .arg(seconds(m_limit));
        if (!error)
            return QStringLiteral("The desktop's keyring gave no answer.");
        if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
            return noService();
        // Not ours, so the user's: the keyring's own prompt was dismissed.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return QStringLiteral("The desktop's keyring was not unlocked.");
        return QStringLiteral("The desktop's keyring cannot be used: %1.")
            .arg(HistoryRecord::oneLine(QString::fromUtf8(error->message)));
    }

    static QString noService()
    {
        return QStringLiteral("No keyring (Secret Service) runs in this desktop session.");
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

    static void finished(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* state = static_cast<std::shared_ptr<CallState>*>(data);
        (*state)->source = source ? G_OBJECT(g_object_ref(source)) : nullptr;
        (*state)->result = G_ASYNC_RESULT(g_object_ref(result));
        (*state)->done = true;
        delete state;
    }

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
        TimedCall call(context, m_limit);
        Answer answer;
        answer.operation = job.operation;
        QString problem;
        GDBusConnection* bus = sessionBus(call, &problem);
        if (!bus) {
            answer.unavailable = problem;
            return answer;
        }
        switch (job.operation) {
        case SecretStore::Operation::Probe:
            answer.unavailable = probe(call, bus);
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
        g_object_unref(bus);
        return answer;
    }

    // The shared session bus connection libsecret uses too.
    static GDBusConnection* sessionBus(TimedCall& call, QString* problem)
    {
        const auto state = call.run([&](GAsyncReadyCallback done, gpointer data) {
            g_bus_get(G_BUS_TYPE_SESSION, call.cancellable(), done, data);
        });
        ErrorHolder error;
        GDBusConnection* bus = state ? g_bus_get_finish(state->result, &error.error) : nullptr;
        if (!bus) {
            *problem =
                call.timedOut() || !error.error
                    ? call.failure(error.error)
                    : QStringLiteral("The session bus, where the desktop's keyring is found, cannot be "
                                     "reached: %1.")
                          .arg(HistoryRecord::oneLine(QString::fromUtf8(error.error->message)));
            return nullptr;
        }
        // GIO's shared connection ends the whole program when the bus goes
        // away (its exit-on-close default); the rest of sentrel goes on
        // without a bus, and so must this.
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        return bus;
    }

    static std::optional<QString> probe(TimedCall& call, GDBusConnection* bus)
    {
        const auto ask = [&](const char* method, GVariant* parameters, const char* type) -> GVariant* {
            const auto state = call.run([&](GAsyncReadyCallback done, gpointer data) {
                g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, parameters, G_VARIANT_TYPE(type),
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, call.cancellable(), done, data);
            });
            return state ? g_dbus_connection_call_finish(bus, state->result, nullptr) : nullptr;
        };
        if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", SecretsName), "(b)")) {
            gboolean has = FALSE;
            g_variant_get(owned, "(b)", &has);
            g_variant_unref(owned);
            if (has)
                return std::nullopt;
        } else {
            return call.failure(nullptr);
        }
        GVariant* names = ask("ListActivatableNames", nullptr, "(as)");
        if (!names)
            return call.failure(nullptr);
        GVariantIter* iter = nullptr;
        g_variant_get(names, "(as)", &iter);
        bool found = false;
        const gchar* name = nullptr;
        while (!found && g_variant_iter_next(iter, "&s", &name))
            found = g_strcmp0(name, SecretsName) == 0;
        g_variant_iter_free(iter);
        g_variant_unref(names);
        if (found)
            return std::nullopt;
        return TimedCall::noService();
    }

    static std::optional<QString> lookup(TimedCall& call, const Account& account,
                                         std::optional<QString>* password)
    {
        const auto got = call.run([&](GAsyncReadyCallback done, gpointer data) {
            secret_service_get(SECRET_SERVICE_OPEN_SESSION, call.cancellable(), done, data);
        });
        ErrorHolder error;
        SecretService* service = got ? secret_service_get_finish(got->result, &error.error) : nullptr;
        if (!service)
            return call.failure(error.error);

        const QByteArray server = account.server.toUtf8();
        const QByteArray user = account.user.toUtf8();
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, gpointer("server"), gpointer(server.constData()));
        g_hash_table_insert(attributes, gpointer("user"), gpointer(user.constData()));
        // A locked keyring shows its own prompt for the password; an item
        // still locked afterwards is one the user chose not to unlock.
        const auto searched = call.run([&](GAsyncReadyCallback done, gpointer data) {
            secret_service_search(service, &mailSchema(), attributes,
                                  SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                                  call.cancellable(), done, data);
        });
        GList* items =
            searched ? secret_service_search_finish(service, searched->result, &error.error) : nullptr;
        g_hash_table_unref(attributes);
        std::optional<QString> problem;
        if (!items && (error.error || !searched))
            problem = call.failure(error.error);
        for (GList* node = items; node && !password->has_value() && !problem; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (secret_item_get_locked(item)) {
                problem = QStringLiteral("The desktop's keyring is locked and was not unlocked.");
                break;
            }
            if (SecretValue* value = secret_item_get_secret(item)) {
                if (const gchar* text = secret_value_get_text(value))
                    *password = QString::fromUtf8(text);
                secret_value_unref(value);
            }
        }
        g_list_free_full(items, g_object_unref);
        g_object_unref(service);
        return problem;
    }

    static std::optional<QString> store(TimedCall& call, const Account& account, const QString& password)
    {
        const QByteArray server = account.server.toUtf8();
        const QByteArray user = account.user.toUtf8();
        const QByteArray label = SecretStore::label(account).toUtf8();
        QByteArray secret = password.toUtf8();
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, gpointer("server"), gpointer(server.constData()));
        g_hash_table_insert(attributes, gpointer("user"), gpointer(user.constData()));
        const auto stored = call.run([&](GAsyncReadyCallback done, gpointer data) {
            secret_password_storev(&mailSchema(), attributes, SECRET_COLLECTION_DEFAULT, label.constData(),
                                   secret.constData(), call.cancellable(), done, data);
        });
        secret.fill('\0');
        g_hash_table_unref(attributes);
        ErrorHolder error;
        if (!stored || !secret_password_store_finish(stored->result, &error.error))
            return call.failure(error.error);
        return std::nullopt;
    }

    static std::optional<QString> clear(TimedCall& call)
    {
        // No attributes: every item of the schema, whatever its account.
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        const auto cleared = call.run([&](GAsyncReadyCallback done, gpointer data) {
            secret_password_clearv(&mailSchema(), attributes, call.cancellable(), done, data);
        });
        g_hash_table_unref(attributes);
        ErrorHolder error;
        // False without an error: there was nothing to remove.
        if (!cleared)
            return call.failure(nullptr);
        if (!secret_password_clear_finish(cleared->result, &error.error) && error.error)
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
