#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace wardkeep {

// The mail password in the desktop's keyring: the freedesktop.org Secret
// Service (GNOME Keyring, KWallet, KeePassXC) through libsecret. Nothing of it
// ever goes into a file of ours.
//
// A keyring may be missing, locked behind a prompt the user never answers, or
// stuck; none of that may hold up the window. Every call is queued to a thread
// of this object's own and ends within the time limit; its answer comes back
// through answered(), in the order the calls were made, on the thread that
// owns this object. Where libsecret finds no service, each call simply answers
// that the keyring is unavailable, and why.
class SecretStore : public QObject
{
    Q_OBJECT

public:
    // The password is kept for one mail account: its server and user name,
    // which are the item's attributes and part of its label.
    struct Account
    {
        QString server;
        QString user;
    };

    enum class Operation {
        Probe,
        Lookup,
        Store,
        Clear,
    };

    struct Answer
    {
        Operation operation = Operation::Probe;
        // Why the keyring cannot be used, for the user; nothing when it answered.
        std::optional<QString> unavailable;
        // Lookup: the password kept for the account, when there is one.
        std::optional<QString> password;
    };

    static constexpr std::chrono::milliseconds DefaultLimit{2000};

    explicit SecretStore(std::chrono::milliseconds limit = DefaultLimit, QObject* parent = nullptr);
    // Lets the calls already made finish (each within its limit), so a
    // password ticked to be remembered just before Exit is still stored.
    ~SecretStore() override;

    // Whether a keyring is there to be asked, without asking it anything and
    // without starting it: its name has an owner on the session bus or can be
    // started there. Asked of the bus alone: libsecret is loaded only by the
    // calls below, when a password is to be read or kept.
    void probe();
    // The password kept for this account; unlocks the keyring if it must.
    void lookup(const Account& account);
    // Keeps the password for this account, in place of any this program kept
    // before, for whatever account.
    void store(const Account& account, const QString& password);
    // Removes every password this program kept.
    void clear();

    // Calls made and not answered yet.
    int pending() const { return m_pending; }

    // The item's label, as a keyring manager (Seahorse, say) lists it.
    static QString label(const Account& account);

Q_SIGNALS:
    void answered(const wardkeep::SecretStore::Answer& answer);

private:
    class Worker;
    void queue(Operation operation, Account account, QString password);

    std::unique_ptr<Worker> m_worker;
    int m_pending = 0;
};

} // namespace wardkeep
