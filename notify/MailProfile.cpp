/*
 * Turns the contents of the mail boxes into a transfer request that is ready to run, or into a
 * refusal to show the user. Server and security are settled first, from the Gmail flag or from the
 * parsed SMTP box, then the login, certificates and time limits. The message is built last, and
 * its envelope and bytes complete the request. Nothing here touches the network, and no state is
 * kept between calls.
 */
#include "notify/MailProfile.h"

#include "notify/MailMessage.h"

#include "wardkeep_config.h"

using namespace std::chrono_literals;

namespace wardkeep {

namespace {

constexpr auto OwnServerConnectTimeout = 10s;
constexpr auto GmailConnectTimeout = 30s;

bool isHostName(QStringView host)
{
    if (host.isEmpty() || host.startsWith(u'.') || host.startsWith(u'-'))
        return false;
    for (QChar c : host) {
        // Letters beyond ASCII are fine: libcurl turns such names into their
        // ASCII form itself.
        if (!c.isLetterOrNumber() && c != u'-' && c != u'.' && c != u'_')
            return false;
    }
    return true;
}

bool isIpv6Literal(QStringView host)
{
    if (!host.contains(u':'))
        return false;
    for (QChar c : host) {
        const char16_t u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex && u != ':' && u != '.')
            return false;
    }
    return true;
}

std::optional<int> parsePort(QStringView text)
{
    // Five digits at most keep the running value at or below 99999, so the int cannot overflow.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int port = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        port = port * 10 + (c.unicode() - '0');
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

bool isGmailUser(const QString& userName)
{
    return userName.toLower().contains(QLatin1String(WARDKEEP_GMAIL_SUFFIX));
}

QString trustedCertificateFile()
{
    return qEnvironmentVariable("SSL_CERT_FILE");
}

std::optional<ServerAddress> parseServerAddress(const QString& text, int defaultPort)
{
    const QString trimmed = text.trimmed();
    QStringView host = trimmed;
    // Keeps the default when no port is typed. A bad port empties it, so the one check at the end
    // serves both branches that read a port.
    std::optional<int> port = defaultPort;
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        // For "[::1]:2525" the bracket closes at index 4, leaving "::1" as host and ":2525" as
        // rest.
        const QStringView rest = host.sliced(close + 1);
        host = host.sliced(1, close - 1);
        if (!isIpv6Literal(host))
            return std::nullopt;
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return std::nullopt;
            port = parsePort(rest.sliced(1));
        }
    } else if (host.count(u':') == 1) {
        // A single colon can only set off a port. With two or more, as in "::1", the text is a
        // bare IPv6 address and takes the default port.
        const qsizetype colon = host.indexOf(u':');
        port = parsePort(host.sliced(colon + 1));
        host = host.first(colon);
        if (!isHostName(host))
            return std::nullopt;
    } else if (!isHostName(host) && !isIpv6Literal(host)) {
        return std::nullopt;
    }
    if (!port)
        return std::nullopt;
    return ServerAddress{host.toString(), *port};
}

PreparedMail prepareMail(const MailFields& fields, const MailSettings& settings)
{
    PreparedMail prepared;
    SmtpRequest& request = prepared.request;
    if (fields.gmail) {
        request.host =
            settings.gmailHost.isEmpty() ? QStringLiteral(WARDKEEP_GMAIL_HOST) : settings.gmailHost;
        request.port = settings.gmailPort;
        request.tls = SmtpTls::Implicit;
        request.authenticate = true;
        request.connectTimeout = settings.connectTimeout.value_or(GmailConnectTimeout);
    } else {
        const std::optional<ServerAddress> server = parseServerAddress(fields.smtp);
        if (!server) {
            prepared.refusal =
                fields.smtp.trimmed().isEmpty()
                    ? QStringLiteral(
                          "No mail server is given: type one into the SMTP box, e.g. mail.example.org "
                          "or 127.0.0.1:1025.")
                    : QStringLiteral(
                          "\"%1\" in the SMTP box is not a mail server address: type a host name or "
                          "address, optionally followed by :port.")
                          .arg(fields.smtp);
            return prepared;
        }
        request.host = server->host;
        request.port = server->port;
        // A login goes out only inside verified TLS; without a login, TLS is
        // still taken whenever the server offers it.
        request.tls = fields.authRequired ? SmtpTls::StartTlsRequired : SmtpTls::StartTlsIfOffered;
        request.authenticate = fields.authRequired;
        request.connectTimeout = settings.connectTimeout.value_or(OwnServerConnectTimeout);
    }
    // A password left in its box stays out of the request when no login is wanted.
    if (request.authenticate) {
        request.userName = fields.userName;
        request.password = fields.password;
    }
    // A caFile that is set but empty still counts as set, and SSL_CERT_FILE is then ignored.
    request.caFile = settings.caFile.value_or(trustedCertificateFile());
    request.totalTimeout = settings.totalTimeout;

    // Filled by position: the first four members are all strings, so a swapped pair would still
    // compile.
    const OutgoingMail mail{fields.from, fields.to, fields.subject, fields.message, fields.gmail};
    BuiltMail built = buildMail(mail, settings.now.isValid() ? settings.now : QDateTime::currentDateTime());
    if (built.refusal) {
        // The request already holds the server and perhaps the password here, so callers must look
        // at refusal before using it.
        prepared.refusal = built.refusal;
        return prepared;
    }
    request.envelopeFrom = built.envelopeFrom;
    request.recipients = built.recipients;
    request.message = built.bytes;
    return prepared;
}

} // namespace wardkeep
