#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace wardkeep {

enum class SmtpTls {
    Implicit, // TLS from the first byte, smtps:// (port 465)
    // STARTTLS when the server offers it, whatever certificate it shows, else
    // plain: keeps the mail from passers-by on the wire, proves nothing about
    // the server. Only for transfers without a login, where there is no
    // secret for a false server to catch.
    StartTlsIfOffered,
    StartTlsRequired, // STARTTLS or nothing: the transfer stops before any login
};

// Everything one libcurl SMTP transfer needs, as plain values.
struct SmtpRequest
{
    QString host; // a name or an IP address; an IPv6 address without brackets
    int port = 25;
    SmtpTls tls = SmtpTls::StartTlsIfOffered;
    bool authenticate = false;
    QString userName;
    QString password;
    // The trusted certificates; empty means the system's. The peer and its
    // host name are verified whenever TLS is required.
    QString caFile;
    // Bounds the connection, the TLS handshake, the greeting and the login.
    std::chrono::milliseconds connectTimeout{10000};
    // Bounds the whole transfer, so a server that stalls mid-way ends it too.
    std::chrono::milliseconds totalTimeout{60000};
    QByteArray envelopeFrom;
    QList<QByteArray> recipients;
    QByteArray message;
};

// "host:port" as the user would type it, "[::1]:25" for IPv6.
QString serverLabel(const SmtpRequest& request);

// Lets another thread end a running transfer at once, so nobody waits for a
// time-out when the answer is no longer wanted. Thread-safe.
class TransferCancel
{
public:
    TransferCancel();
    ~TransferCancel();
    TransferCancel(const TransferCancel&) = delete;
    TransferCancel& operator=(const TransferCancel&) = delete;

    void cancel();
    bool isCancelled() const;

private:
    friend class TransferCancelScope;
    struct State;
    std::unique_ptr<State> m_state;
};

// Runs one transfer and blocks until it is done. Returns a description the
// user can read when the mail was not accepted, with the server's own reply
// when there was one; the password never appears in it.
std::optional<QString> transferMail(const SmtpRequest& request, TransferCancel* cancel = nullptr);

} // namespace wardkeep
