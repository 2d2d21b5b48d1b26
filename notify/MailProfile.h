#pragma once

#include "notify/SmtpTransfer.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace wardkeep {

// The window's e-mail boxes, read at the moment of sending.
struct MailFields
{
    QString userName;
    QString password;
    QString to;
    QString from;
    QString subject;
    QString message;
    QString smtp;
    bool authRequired = false;
    bool gmail = false; // the Gmail profile; the caller has done its Gmail test
};

// The Gmail test: the lower-cased user name holds the Gmail address suffix.
bool isGmailUser(const QString& userName);

// Where and how long. The defaults are the program's own; tests point the
// Gmail profile at their own server and shorten the waits.
struct MailSettings
{
    QString gmailHost; // empty: the build's Gmail host
    int gmailPort = 465;
    // Empty: 10 s for the own server, 30 s for Gmail (far away, and TLS first).
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::chrono::milliseconds totalTimeout{60000};
    // Empty: the file SSL_CERT_FILE names when that is set, else the
    // system's trusted certificates.
    std::optional<QString> caFile;
    QDateTime now; // invalid: the current time
};

// The file SSL_CERT_FILE names, or empty for the system's certificates.
// libcurl never reads the variable itself.
QString trustedCertificateFile();

// A server typed into the SMTP box.
struct ServerAddress
{
    QString host; // IPv6 without brackets
    int port = 25;
};

// Reads "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address;
// blanks around are ignored. Nothing when it cannot name a server.
std::optional<ServerAddress> parseServerAddress(const QString& text, int defaultPort = 25);

struct PreparedMail
{
    SmtpRequest request;
    std::optional<QString> refusal; // why nothing can be sent; nothing goes out then
};

// Chooses the profile and builds the message and the transfer.
// Gmail: TLS from the first byte on port 465, always a login, and Sender and
// Reply-To repeating From. Own server: the SMTP box; with a login, STARTTLS
// required and its certificate verified, so a password never travels in clear
// text nor to a false server; without one, STARTTLS whenever it is offered,
// whatever the certificate.
PreparedMail prepareMail(const MailFields& fields, const MailSettings& settings = {});

} // namespace wardkeep
