#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Real peers for the mail tests, all on 127.0.0.1.

// A self-signed certificate for 127.0.0.1 and localhost, made by openssl in a
// folder of its own and removed with it.
class TestCertificate
{
public:
    TestCertificate();
    bool isValid() const { return m_valid; }
    QString certFile() const { return m_dir.filePath(QStringLiteral("cert.pem")); }
    QString keyFile() const { return m_dir.filePath(QStringLiteral("key.pem")); }

    // One for the whole test program: making it takes a noticeable moment.
    static const TestCertificate& shared();

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

// The password the test servers accept for TestUser. Distinctive, so a
// description that leaks it cannot pass by accident.
inline constexpr char TestUser[] = "wardkeep-user";
inline constexpr char TestPassword[] = "Wk-s3cret-Tr0ub4dor&3";

// An aiosmtpd server (tests/notify/smtp_peer.py) run with Debian's Python.
// Every message it accepts is recorded with its envelope and the fields as
// Python's e-mail parser reads them.
class SmtpPeer
{
public:
    enum class Mode {
        Plain,            // no TLS, no login
        StartTls,         // STARTTLS and a login both required
        StartTlsOptional, // STARTTLS offered, no login, as a stock postfix
        Implicit,         // TLS from the first byte and a login
    };

    explicit SmtpPeer(Mode mode);
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    // 0 when the server did not start; startupError() says why.
    int port() const { return m_port; }
    QString startupError() const { return m_error; }

    qsizetype recordCount() const;
    // Record n (1-based), in the order the server accepted the messages.
    QJsonObject record(qsizetype n) const;
    QJsonObject lastRecord() const { return record(recordCount()); }

private:
    QTemporaryDir m_out;
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};

// A port where something listens and never says a word: the kernel completes
// the connection from the backlog and the client waits for a greeting that
// never comes, like a server that hangs after accepting.
class SilentServer
{
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port bound but not listening, held for the object's life so nobody else
// takes it: every connection to it is refused.
class ClosedPort
{
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};
