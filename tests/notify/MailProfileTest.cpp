/*
 * Checks the decisions made before a mail is sent: recognising a Gmail user name, parsing the SMTP
 * box, and turning fields plus settings into either a refusal or a filled SmtpRequest. Most tests
 * walk a table of inputs and expected results. No server is contacted; the tests look only at what
 * the functions return. One test changes SSL_CERT_FILE for the whole process and puts it back at
 * the end.
 */
#include "notify/MailProfile.h"

#include "wardkeep_config.h"

#include <gtest/gtest.h>

using namespace wardkeep;
using namespace std::chrono_literals;

TEST(MailProfile, GmailTestFindsTheSuffixInAnyCase)
{
    const struct
    {
        const char* userName;
        bool gmail;
    } cases[] = {
        {"someone@gmail.com", true},
        {"SomeOne@GMail.COM", true},
        {" x@gmail.com ", true},
        {"x@googlemail.com", false},
        {"gmail.com", false},
        {"x@gmail.co", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isGmailUser(QString::fromLatin1(c.userName)), c.gmail) << c.userName;
}

TEST(MailProfile, ServerAddressTakesHostPortAndBracketedIpv6)
{
    // Without a port the result is 25, and the accepted range is 1 to 65535, so 0 and 65536 both
    // fail. A bare "::1" is one IPv6 host, not a host and port split at a colon; adding a port to
    // such an address takes brackets, which in turn are refused around a name. Outer blanks are
    // dropped, while inner blanks, line breaks, schemes, user parts and paths are refused.
    const struct
    {
        const char* text;
        std::optional<ServerAddress> address;
    } cases[] = {
        {"mail.example.test", ServerAddress{"mail.example.test", 25}},
        {" 127.0.0.1:1025 ", ServerAddress{"127.0.0.1", 1025}},
        {"localhost:25", ServerAddress{"localhost", 25}},
        {"[::1]", ServerAddress{"::1", 25}},
        {"[2001:db8::5]:587", ServerAddress{"2001:db8::5", 587}},
        {"::1", ServerAddress{"::1", 25}},
        {"relay_1.corp:65535", ServerAddress{"relay_1.corp", 65535}},
        {"", std::nullopt},
        {"host:", std::nullopt},
        {"host:0", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:25x", std::nullopt},
        {"[::1", std::nullopt},
        {"[::1]x", std::nullopt},
        {"[mail.test]:25", std::nullopt},
        {"smtp://mail.test", std::nullopt},
        {"user@mail.test", std::nullopt},
        {"mail test", std::nullopt},
        {"mail.test/x", std::nullopt},
        {"mail.test\r\n:25", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<ServerAddress> parsed = parseServerAddress(QString::fromLatin1(c.text));
        // Stops the test on a mismatch, so that inside the if below c.address is known to hold a
        // value too.
        ASSERT_EQ(parsed.has_value(), c.address.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->host, c.address->host) << c.text;
            EXPECT_EQ(parsed->port, c.address->port) << c.text;
        }
    }
}

// The choices that keep the password safe, profile by profile.
TEST(MailProfile, ProfilesChooseServerTlsAndLogin)
{
    // Login and TLS move together: a row that authenticates has either implicit TLS or required
    // STARTTLS, and only the row without a login accepts STARTTLS as optional.
    const struct
    {
        bool gmail, authRequired;
        const char* host;
        int port;
        SmtpTls tls;
        bool authenticate;
        std::chrono::milliseconds connectTimeout;
        bool senderAndReplyTo;
    } cases[] = {
        // The Gmail profile ignores the SMTP box and the authentication box.
        {true, false, WARDKEEP_GMAIL_HOST, 465, SmtpTls::Implicit, true, 30s, true},
        {true, true, WARDKEEP_GMAIL_HOST, 465, SmtpTls::Implicit, true, 30s, true},
        {false, false, "relay.test", 2525, SmtpTls::StartTlsIfOffered, false, 10s, false},
        {false, true, "relay.test", 2525, SmtpTls::StartTlsRequired, true, 10s, false},
    };
    for (const auto& c : cases) {
        // The boxes are the same for each row and only the two flags vary, so "relay.test:2525"
        // must show up as host and port in the last two rows and leave no trace in the Gmail ones.
        MailFields fields{"me@x.test",       "pw",           "ops@x.test", "me@x.test", "s", "m",
                          "relay.test:2525", c.authRequired, c.gmail};
        MailSettings settings;
        settings.caFile = QStringLiteral("/tmp/ca.pem");
        const PreparedMail prepared = prepareMail(fields, settings);
        // The streamed text is evaluated only when the assertion fails, so refusal is dereferenced
        // only when it holds a value.
        ASSERT_FALSE(prepared.refusal) << prepared.refusal->toStdString();
        const SmtpRequest& r = prepared.request;
        EXPECT_EQ(r.host, QLatin1String(c.host));
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.tls, c.tls);
        EXPECT_EQ(r.authenticate, c.authenticate);
        // A password that is not needed is not even handed to the transfer.
        EXPECT_EQ(r.password, c.authenticate ? QStringLiteral("pw") : QString());
        EXPECT_EQ(r.connectTimeout, c.connectTimeout);
        EXPECT_EQ(r.totalTimeout, 60s);
        EXPECT_EQ(r.caFile, QStringLiteral("/tmp/ca.pem"));
        // The line breaks on both sides make this match a complete header line, not a part of a
        // longer one.
        EXPECT_EQ(r.message.contains("\r\nSender: me@x.test\r\n"), c.senderAndReplyTo);
        EXPECT_EQ(r.message.contains("\r\nReply-To: me@x.test\r\n"), c.senderAndReplyTo);
    }
}

TEST(MailProfile, TrustedCertificatesComeFromSslCertFileWhenSet)
{
    const QByteArray previous = qgetenv("SSL_CERT_FILE");
    // qgetenv() gives an empty array both for an unset variable and for an empty one, so this flag
    // decides whether there is anything to put back.
    const bool wasSet = qEnvironmentVariableIsSet("SSL_CERT_FILE");
    MailFields fields{"", "", "ops@x.test", "me@x.test", "s", "m", "relay.test", false, false};
    qputenv("SSL_CERT_FILE", "/etc/wardkeep-test/ca.pem");
    // Default settings name no CA file here, so the value has to come from the environment. The
    // second call expects a different answer, which means the variable must be read anew for each
    // mail.
    EXPECT_EQ(prepareMail(fields).request.caFile, QStringLiteral("/etc/wardkeep-test/ca.pem"));
    qunsetenv("SSL_CERT_FILE");
    EXPECT_EQ(prepareMail(fields).request.caFile, QString());
    if (wasSet)
        qputenv("SSL_CERT_FILE", previous);
}

TEST(MailProfile, UnusableServerBoxIsRefusedBeforeAnyTransfer)
{
    // A box of blanks counts as empty and gets its own message. Other bad input is quoted back to
    // the user, as with port 99999, which is above 65535.
    const struct
    {
        const char* smtp;
        const char* says;
    } cases[] = {
        {"", "No mail server is given"},
        {"   ", "No mail server is given"},
        {"mail.test:99999", "\"mail.test:99999\" in the SMTP box is not a mail server address"},
        {"smtp://mail.test", "in the SMTP box is not a mail server address"},
    };
    for (const auto& c : cases) {
        MailFields fields{"u",  "pw", "ops@x.test", "me@x.test", "s", "m", QString::fromLatin1(c.smtp),
                          true, false};
        const PreparedMail prepared = prepareMail(fields);
        ASSERT_TRUE(prepared.refusal) << c.smtp;
        EXPECT_TRUE(prepared.refusal->contains(QLatin1String(c.says))) << prepared.refusal->toStdString();
    }
    // The Gmail profile never looks at the box.
    MailFields gmail{"u@gmail.com", "pw", "ops@x.test", "me@x.test", "s", "m", "", false, true};
    EXPECT_FALSE(prepareMail(gmail).refusal);
}
