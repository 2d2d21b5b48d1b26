/*
 * Provides the local ends that mail tests connect to: a scripted SMTP server run as a child
 * process, and bare loopback sockets that either listen without accepting or never listen. Each
 * peer's constructor brings it up and publishes a port, which stays 0 if that failed, so a test
 * checks the port first. The TLS modes take their files from one shared certificate, made on first
 * use. Accepted messages come back as numbered JSON files in the peer's temporary folder.
 */
#include "tests/notify/MailPeers.h"

#include <QDir>
#include <QJsonDocument>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Binds a TCP socket to 127.0.0.1 on a port the kernel picks.
int boundSocket(int& port)
{
    // Close-on-exec keeps the descriptor out of child processes, which could otherwise hold the
    // port after its owner closes it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Zeroed, so sin_port is 0 and bind() picks a free port; getsockname() then writes the chosen
    // one into the same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

TestCertificate::TestCertificate()
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // -nodes leaves the key without a passphrase to ask for. The IP is listed beside localhost
    // because testFields() connects to 127.0.0.1.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", keyFile(), "-out", certFile(), "-days", "2", "-subj", "/CN=localhost",
                   "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    m_valid = openssl.waitForFinished(30000) && openssl.exitCode() == 0 && QFile::exists(certFile());
}

const TestCertificate& TestCertificate::shared()
{
    static const TestCertificate certificate;
    return certificate;
}

SmtpPeer::SmtpPeer(Mode mode)
{
    QStringList arguments{QStringLiteral(SMTP_PEER_SCRIPT)};
    switch (mode) {
    case Mode::Plain:
        arguments << "plain" << m_out.path();
        break;
    case Mode::StartTls:
        arguments << "starttls" << m_out.path() << TestCertificate::shared().certFile()
                  << TestCertificate::shared().keyFile();
        break;
    case Mode::StartTlsOptional:
        arguments << "optional" << m_out.path() << TestCertificate::shared().certFile()
                  << TestCertificate::shared().keyFile();
        break;
    case Mode::Implicit:
        arguments << "implicit" << m_out.path() << TestCertificate::shared().certFile()
                  << TestCertificate::shared().keyFile();
        break;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Goes into a copy of the current environment, because setProcessEnvironment() replaces all
    // that the child would inherit.
    environment.insert(QStringLiteral("WARDKEEP_TEST_PASSWORD"), QString::fromUtf8(TestPassword));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's interpreter: a python3 earlier on PATH may lack aiosmtpd.
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    while (m_process.waitForReadyRead(15000)) {
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("READY ")) {
            // "READY 40123" loses its six-character prefix and gives 40123.
            m_port = line.mid(6).toInt();
            return;
        }
        if (!m_process.canReadLine() && m_process.state() != QProcess::Running)
            break;
    }
    m_error = QStringLiteral("the SMTP server did not start: %1").arg(m_process.errorString());
}

SmtpPeer::~SmtpPeer()
{
    // End of input is the server's signal to leave at once.
    m_process.closeWriteChannel();
    // The process must be gone before m_out is destroyed, since its folder holds the records.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

qsizetype SmtpPeer::recordCount() const
{
    return QDir(m_out.path()).entryList({QStringLiteral("*.json")}, QDir::Files).size();
}

QJsonObject SmtpPeer::record(qsizetype n) const
{
    QFile file(m_out.filePath(QString::number(n) + QStringLiteral(".json")));
    // A number without a file gives an empty object, as does lastRecord() before the first
    // message.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

SilentServer::SilentServer()
{
    m_fd = boundSocket(m_port);
    if (m_fd >= 0 && ::listen(m_fd, 16) != 0) {
        ::close(m_fd);
        // Resetting both members makes a failed listen() look like a failed bind, and stops the
        // destructor closing the descriptor twice.
        m_fd = -1;
        m_port = 0;
    }
}

SilentServer::~SilentServer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ClosedPort::ClosedPort()
{
    m_fd = boundSocket(m_port);
}

ClosedPort::~ClosedPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
