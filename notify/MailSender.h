#pragma once

#include "notify/MailProfile.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace wardkeep {

// Sends mails without waiting for them: each transfer runs on a worker thread
// of its own and its outcome comes back on the sender's thread, through its
// event loop, once. Several may be out at once (an alert's, then an
// all-clear's); every one ends within its time-outs.
//
// When the application quits, or the sender is destroyed, every transfer
// still out is stopped: its workers end within milliseconds, and their
// outcomes are told to no one.
class MailSender : public QObject
{
    Q_OBJECT

public:
    // Why the mail was not sent, or nothing when the server took it.
    using Done = std::function<void(const std::optional<QString>& failure)>;

    explicit MailSender(QObject* parent = nullptr);
    ~MailSender() override;
    MailSender(const MailSender&) = delete;
    MailSender& operator=(const MailSender&) = delete;

    // Starts one mail as the boxes say and returns at once. done runs later,
    // never inside this call, also when nothing could be sent at all (an
    // address the message cannot carry).
    void send(const MailFields& fields, const MailSettings& settings, Done done);

    // Mails whose outcome has not been told yet.
    qsizetype pending() const { return qsizetype(m_transfers.size()); }

    // Stops every transfer still out; their outcomes are told to no one.
    void stopAll();

private:
    struct Transfer
    {
        std::thread worker;
        std::shared_ptr<TransferCancel> cancel;
        Done done;
    };

    void finished(quint64 id, const std::optional<QString>& failure);

    std::map<quint64, Transfer> m_transfers;
    quint64 m_nextId = 0;
    bool m_stopped = false;
};

// Sends one mail as the window's boxes say. The transfer runs on a worker
// thread while the calling thread waits in a local event loop, so the window
// keeps repainting and its timers keep firing; every transfer ends within
// its time-outs. Returns why the mail was not sent, or nothing when the
// server took it.
//
// The wait ends at once, and the transfer is stopped, when the application
// quits or when context (if given) is destroyed; the result then says the
// mail was not sent. Without a QCoreApplication the call simply blocks.
std::optional<QString> sendMail(const MailFields& fields, const MailSettings& settings = {},
                                const QObject* context = nullptr);

} // namespace wardkeep
