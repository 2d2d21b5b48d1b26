#pragma once

#include "tests/notify/MailPeers.h"
#include "notify/MailProfile.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// The window's boxes as a user fills them for the test servers.
inline wardkeep::MailFields testFields(int port, bool gmail, bool authRequired)
{
    wardkeep::MailFields fields;
    fields.userName = QString::fromLatin1(TestUser);
    fields.password = QString::fromLatin1(TestPassword);
    fields.to = QStringLiteral("ops@example.test");
    fields.from = QStringLiteral("Wardkeep Alerts <alerts@wardkeep.test>");
    fields.subject = QStringLiteral("Process died");
    fields.message = QStringLiteral("It stopped.");
    fields.smtp = QStringLiteral("127.0.0.1:%1").arg(port);
    fields.authRequired = authRequired;
    fields.gmail = gmail;
    return fields;
}

// The Gmail profile points at the test's port; the test's certificate is
// the one trusted; failures come quickly.
inline wardkeep::MailSettings testSettings(int port)
{
    using namespace std::chrono_literals;
    wardkeep::MailSettings settings;
    settings.gmailHost = QStringLiteral("127.0.0.1");
    settings.gmailPort = port;
    settings.caFile = TestCertificate::shared().certFile();
    settings.connectTimeout = 5s;
    settings.totalTimeout = 20s;
    return settings;
}

// A failure the user can read, that never shows the password in any form.
inline void expectFailure(const std::optional<QString>& result, const char* says)
{
    ASSERT_TRUE(result.has_value()) << "the mail went out; expected: " << says;
    EXPECT_TRUE(result->contains(QString::fromUtf8(says))) << result->toStdString();
    const QByteArray password(TestPassword);
    for (const QByteArray& secret : {password, password.toBase64()})
        EXPECT_FALSE(result->contains(QString::fromLatin1(secret))) << result->toStdString();
    EXPECT_FALSE(result->contains(u'\n') || result->contains(u'\r')) << result->toStdString();
}

// Sets an environment variable for one scope and puts back what was there.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, std::optional<QByteArray> value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_previous(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_wasSet)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_previous;
};
