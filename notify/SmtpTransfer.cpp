#include "notify/SmtpTransfer.h"

#include "base/SystemError.h"
#include "base/TextCleaning.h"

#include "notify/CurlLibrary.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace wardkeep {

struct TransferCancel::State
{
    std::mutex mutex;
    CURLM* multi = nullptr;
    bool cancelled = false;
};

TransferCancel::TransferCancel() : m_state(std::make_unique<State>()) {}

TransferCancel::~TransferCancel() = default;

void TransferCancel::cancel()
{
    std::lock_guard lock(m_state->mutex);
    m_state->cancelled = true;
    // Wakes the transfer out of its wait for the network, so it ends now
    // and not when the next packet or time-out comes.
    if (m_state->multi)
        curl().multi_wakeup(m_state->multi);
}

bool TransferCancel::isCancelled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

// Shows the running transfer's multi handle to cancel() for exactly as long
// as the handle lives.
class TransferCancelScope
{
public:
    TransferCancelScope(TransferCancel* cancel, CURLM* multi) : m_cancel(cancel)
    {
        if (m_cancel) {
            std::lock_guard lock(m_cancel->m_state->mutex);
            m_cancel->m_state->multi = multi;
        }
    }
    ~TransferCancelScope()
    {
        if (m_cancel) {
            std::lock_guard lock(m_cancel->m_state->mutex);
            m_cancel->m_state->multi = nullptr;
        }
    }
    TransferCancelScope(const TransferCancelScope&) = delete;
    TransferCancelScope& operator=(const TransferCancelScope&) = delete;

private:
    TransferCancel* m_cancel;
};

namespace {

// A server's reply line is shown to the user; a longer one is noise.
constexpr qsizetype ReplyShownLength = 200;

struct EasyDeleter
{
    void operator()(CURL* easy) const { curl().easy_cleanup(easy); }
};
struct MultiDeleter
{
    void operator()(CURLM* multi) const { curl().multi_cleanup(multi); }
};
struct ListDeleter
{
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};

// The sockets libcurl holds for this transfer. A stopped transfer shuts
// them down before it lets go of the handle: libcurl would otherwise wait
// politely for the server to answer its QUIT, and a server that says
// nothing keeps it waiting.
struct Sockets
{
    std::vector<curl_socket_t> open;
};

curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address)
{
    // Close-on-exec: the window starts other programs while a mail is out.
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD)
        static_cast<Sockets*>(user)->open.push_back(fd);
    return fd;
}

int closeSocket(void* user, curl_socket_t fd)
{
    std::erase(static_cast<Sockets*>(user)->open, fd);
    return ::close(fd);
}

struct Watch
{
    TransferCancel* cancel = nullptr;
    std::chrono::steady_clock::time_point deadline;
};

// libcurl's own time-outs end the transfer; this also bounds the wait for
// the server's goodbye, which they do not cover, and answers cancel().
int watchProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* watch = static_cast<Watch*>(user);
    const bool cancelled = watch->cancel && watch->cancel->isCancelled();
    return cancelled || std::chrono::steady_clock::now() > watch->deadline ? 1 : 0;
}

struct Upload
{
    const QByteArray* data = nullptr;
    qsizetype offset = 0;
};

size_t readUpload(char* buffer, size_t size, size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    const qsizetype n = qMin(qsizetype(size * count), upload->data->size() - upload->offset);
    std::memcpy(buffer, upload->data->constData() + upload->offset, size_t(n));
    upload->offset += n;
    return size_t(n);
}

// The server's last refusal (a 4xx or 5xx reply) for the failure
// description; the goodbye that follows it would say nothing. A reply of
// several lines ("535-..." up to "535 ...") is joined into one.
struct Refusal
{
    QByteArray text;
    bool continues = false;
};

// Only the server's side is looked at: the client's side carries the login.
int keepServerRefusal(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    if (type != CURLINFO_HEADER_IN)
        return 0;
    auto* refusal = static_cast<Refusal*>(user);
    for (const QByteArray& line : QByteArray(data, qsizetype(size)).split('\n')) {
        const QByteArray text = line.trimmed();
        if (text.size() < 3 || (text[0] != '4' && text[0] != '5'))
            continue;
        const QByteArray rest = text.mid(4);
        if (refusal->continues && refusal->text.startsWith(text.left(3))) {
            // Continuation lines repeat the enhanced code of the first one.
            const QByteArray enhanced = refusal->text.mid(4).split(' ').value(0) + ' ';
            refusal->text += ' ' + (rest.startsWith(enhanced) ? rest.mid(enhanced.size()) : rest);
        } else {
            refusal->text = text.left(3) + ' ' + rest;
        }
        refusal->continues = text.size() > 3 && text[3] == '-';
    }
    return 0;
}

struct Outcome
{
    CURLcode code = CURLE_OK;
    long response = 0;
    long osErrno = 0;
    double seconds = 0;
    QString reply;  // the server's last refusal, scrubbed
    QString detail; // libcurl's own words, scrubbed
};

// The password cannot reach the user through an echoing server or a library
// message: every text from outside has it, and its base64 forms, masked.
QString scrubbed(QString text, const SmtpRequest& request)
{
    if (request.password.isEmpty())
        return text;
    const QByteArray password = request.password.toUtf8();
    const QByteArray plainLogin = QByteArray(1, '\0') + request.userName.toUtf8() + '\0' + password;
    // Longest first, so a shorter secret cannot break up a longer one.
    for (const QString& secret : {QString::fromLatin1(plainLogin.toBase64()),
                                  QString::fromLatin1(password.toBase64()), request.password})
        text.replace(secret, QStringLiteral("******"));
    return text;
}

QString printable(const QByteArray& bytes)
{
    // A reply's line breaks, and a hostile server's line separators and
    // bidirectional overrides, would forge lines of their own in the window.
    QString text = withoutControlCharacters(QString::fromUtf8(bytes), ControlShown::Blank);
    if (text.size() > ReplyShownLength)
        text = text.left(ReplyShownLength) + QStringLiteral("...");
    return text;
}

QString withReply(const QString& sentence, const QString& reply)
{
    if (reply.isEmpty())
        return sentence + u'.';
    return sentence + QStringLiteral(" (") + reply + QStringLiteral(").");
}

QString describe(const SmtpRequest& request, const Outcome& o)
{
    const QString server = serverLabel(request);
    switch (o.code) {
    case CURLE_ABORTED_BY_CALLBACK:
        return QStringLiteral("The mail was not sent: sending through %1 was stopped before it finished.")
            .arg(server);
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("The mail server address %1 is not valid.").arg(server);
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral(
                   "The mail server name %1 could not be found; check the name and the network connection.")
            .arg(request.host);
    case CURLE_COULDNT_CONNECT:
        if (o.osErrno == ECONNREFUSED)
            return QStringLiteral(
                       "The mail server %1 refused the connection: no mail server is listening there.")
                .arg(server);
        return withReply(QStringLiteral("The mail server %1 could not be reached").arg(server),
                         o.osErrno ? errnoText(int(o.osErrno)) : o.detail);
    case CURLE_OPERATION_TIMEDOUT: {
        const long long seconds = qMax(1LL, std::llround(o.seconds));
        return QStringLiteral("The mail server %1 did not answer within %2 %3.")
            .arg(server, QString::number(seconds),
                 seconds == 1 ? QStringLiteral("second") : QStringLiteral("seconds"));
    }
    case CURLE_PEER_FAILED_VERIFICATION:
        return withReply(
            QStringLiteral("The mail server %1 showed a certificate that is not trusted, so nothing was sent")
                .arg(server),
            o.detail);
    case CURLE_SSL_CACERT_BADFILE:
        return withReply(QStringLiteral("The trusted certificates could not be read from %1")
                             .arg(request.caFile.isEmpty() ? QStringLiteral("the system") : request.caFile),
                         o.detail);
    case CURLE_SSL_CONNECT_ERROR:
        return withReply(
            QStringLiteral("No secure connection could be made with the mail server %1").arg(server),
            o.detail);
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral(
                   "The mail server %1 offers no encrypted connection (STARTTLS), so the password was not "
                   "sent. Turn authentication off, or use a server that offers STARTTLS.")
            .arg(server);
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        return withReply(QStringLiteral("The mail server %1 refused the user name or password").arg(server),
                         o.reply);
    default:
        break;
    }
    if (o.response == 530)
        return withReply(QStringLiteral("The mail server %1 takes mail only after a login").arg(server),
                         o.reply) +
               QStringLiteral(" Turn authentication on and give the user name and password.");
    if (o.response >= 400) {
        if (o.detail.startsWith(u"MAIL"))
            return withReply(QStringLiteral("The mail server %1 refused the sender address").arg(server),
                             o.reply);
        if (o.detail.startsWith(u"RCPT"))
            return withReply(QStringLiteral("The mail server %1 refused a recipient").arg(server), o.reply);
        return withReply(QStringLiteral("The mail server %1 refused the mail").arg(server), o.reply);
    }
    if (o.code == CURLE_GOT_NOTHING || o.code == CURLE_RECV_ERROR || o.code == CURLE_SEND_ERROR)
        return withReply(
            QStringLiteral("The mail server %1 closed the connection before the mail was sent").arg(server),
            o.detail);
    return withReply(QStringLiteral("Sending the mail through %1 failed").arg(server), o.detail);
}

} // namespace

QString serverLabel(const SmtpRequest& request)
{
    const QString host = request.host.contains(u':') ? u'[' + request.host + u']' : request.host;
    return host + u':' + QString::number(request.port);
}

std::optional<QString> transferMail(const SmtpRequest& request, TransferCancel* cancel)
{
    if (request.recipients.isEmpty())
        return QStringLiteral("No recipient is given: type at least one address in the To box.");
    QString missing;
    if (!loadCurl(&missing))
        return QStringLiteral(
                   "The mail could not be sent: the mail library libcurl could not be loaded (%1). "
                   "Installing the package libcurl4 brings it.")
            .arg(missing);
    // Everything libcurl points into is declared before the handles, so it
    // outlives them: closing a connection still calls back into it.
    std::unique_ptr<curl_slist, ListDeleter> recipients;
    for (const QByteArray& address : request.recipients) {
        curl_slist* grown = curl().slist_append(recipients.get(), ('<' + address + '>').constData());
        if (!grown)
            return QStringLiteral("The mail could not be sent: out of memory.");
        recipients.release();
        recipients.reset(grown);
    }

    const QByteArray scheme = request.tls == SmtpTls::Implicit ? "smtps://" : "smtp://";
    const QByteArray url = scheme + serverLabel(request).toUtf8();
    const QByteArray mailFrom = '<' + request.envelopeFrom + '>';
    const QByteArray caFile = request.caFile.toLocal8Bit();
    const QByteArray userName = request.userName.toUtf8();
    const QByteArray password = request.password.toUtf8();
    Upload upload{&request.message, 0};
    Sockets sockets;
    // Past libcurl's own limit, so a slow transfer still ends as a time-out.
    Watch watch{cancel, std::chrono::steady_clock::now() + request.totalTimeout + std::chrono::seconds(2)};
    Refusal refusal;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    std::unique_ptr<CURL, EasyDeleter> easy(curl().easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl().multi_init());
    if (!easy || !multi)
        return QStringLiteral("The mail could not be sent: the network library did not start.");
    CURL* e = easy.get();
    CURLcode set = CURLE_OK;
    auto option = [&](CURLoption which, auto value) {
        if (set == CURLE_OK)
            set = curl().easy_setopt(e, which, value);
    };
    option(CURLOPT_URL, url.constData());
    option(CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    const bool opportunistic = request.tls == SmtpTls::StartTlsIfOffered;
    option(CURLOPT_USE_SSL, long(opportunistic ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    option(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    // Mail servers offer STARTTLS with certificates of their own making (a
    // stock postfix does): checking one would turn away mail that plain text
    // would have delivered, and without a login nothing is lost to a server
    // that is not the one named.
    option(CURLOPT_SSL_VERIFYPEER, opportunistic ? 0L : 1L);
    option(CURLOPT_SSL_VERIFYHOST, opportunistic ? 0L : 2L);
    if (!caFile.isEmpty() && !opportunistic) {
        // The file replaces the system's certificates, it does not add to them.
        option(CURLOPT_CAINFO, caFile.constData());
        option(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (request.authenticate) {
        option(CURLOPT_USERNAME, userName.constData());
        option(CURLOPT_PASSWORD, password.constData());
    }
    option(CURLOPT_MAIL_FROM, mailFrom.constData());
    option(CURLOPT_MAIL_RCPT, recipients.get());
    option(CURLOPT_UPLOAD, 1L);
    option(CURLOPT_READFUNCTION, &readUpload);
    option(CURLOPT_READDATA, &upload);
    option(CURLOPT_INFILESIZE_LARGE, curl_off_t(request.message.size()));
    option(CURLOPT_CONNECTTIMEOUT_MS, long(request.connectTimeout.count()));
    option(CURLOPT_TIMEOUT_MS, long(request.totalTimeout.count()));
    option(CURLOPT_NOSIGNAL, 1L);
    // One mail, one connection: closed (QUIT and all) before this returns,
    // not later when the handles go.
    option(CURLOPT_FORBID_REUSE, 1L);
    // A cancelled transfer must not wait for a name lookup still running.
    option(CURLOPT_QUICK_EXIT, 1L);
    option(CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    option(CURLOPT_OPENSOCKETDATA, &sockets);
    option(CURLOPT_CLOSESOCKETFUNCTION, &closeSocket);
    option(CURLOPT_CLOSESOCKETDATA, &sockets);
    option(CURLOPT_XFERINFOFUNCTION, &watchProgress);
    option(CURLOPT_XFERINFODATA, &watch);
    option(CURLOPT_NOPROGRESS, 0L);
    option(CURLOPT_ERRORBUFFER, errorBuffer);
    // Verbose output goes to the callback alone, never to stderr; it is how
    // the server's reply text reaches the description.
    option(CURLOPT_DEBUGFUNCTION, &keepServerRefusal);
    option(CURLOPT_DEBUGDATA, &refusal);
    option(CURLOPT_VERBOSE, 1L);
    if (set != CURLE_OK)
        return QStringLiteral("The mail could not be sent: the network library refused a setting (%1).")
            .arg(QString::fromUtf8(curl().easy_strerror(set)));

    Outcome outcome;
    curl().multi_add_handle(multi.get(), e);
    {
        TransferCancelScope scope(cancel, multi.get());
        int running = 1;
        for (;;) {
            if (cancel && cancel->isCancelled()) {
                outcome.code = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            if (curl().multi_perform(multi.get(), &running) != CURLM_OK || running == 0)
                break;
            // libcurl keeps its own time-outs; the poll only has to come back
            // for them and for cancel().
            curl().multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
    }
    if (outcome.code == CURLE_OK) {
        int queued = 0;
        CURLMsg* message = curl().multi_info_read(multi.get(), &queued);
        outcome.code = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
    }
    if (outcome.code == CURLE_ABORTED_BY_CALLBACK) {
        for (curl_socket_t fd : sockets.open)
            ::shutdown(fd, SHUT_RDWR);
    }
    curl().multi_remove_handle(multi.get(), e);
    if (outcome.code == CURLE_OK)
        return std::nullopt;

    curl_off_t elapsed = 0;
    curl().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &outcome.response);
    curl().easy_getinfo(e, CURLINFO_OS_ERRNO, &outcome.osErrno);
    curl().easy_getinfo(e, CURLINFO_TOTAL_TIME_T, &elapsed);
    outcome.seconds = double(elapsed) / 1e6;
    outcome.reply = scrubbed(printable(refusal.text.trimmed()), request);
    outcome.detail = scrubbed(
        printable(errorBuffer[0] ? QByteArray(errorBuffer) : QByteArray(curl().easy_strerror(outcome.code))),
        request);
    return describe(request, outcome);
}

} // namespace wardkeep
