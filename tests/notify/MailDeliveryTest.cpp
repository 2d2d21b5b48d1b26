/*
 * Sends mail with sendMail to an SmtpPeer on the loopback address and checks both ends: the
 * optional text that comes back, which is empty on delivery and a description on failure, and the
 * record the peer kept of the mail. One peer serves a whole suite, so its records add up from test
 * to test; the tests therefore read lastRecord() after a delivery or compare recordCount() with a
 * value taken just before. In the Gmail profile the port goes into the settings, in the own-server
 * profile into the fields, and the unused place gets 0.
 */
#include "notify/MailSender.h"
#include "tests/notify/MailTestSupport.h"
#include "tests/notify/MailTexts.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace wardkeep;

namespace {

// One server for all the tests of a suite: starting one takes a moment.
template <SmtpPeer::Mode Mode> class ServerSuite : public ::testing::Test
{
protected:
    // Runs once before the first test of a suite. The pointer is a static member of a class
    // template, so every Mode has a peer of its own.
    static void SetUpTestSuite() { s_peer = std::make_unique<SmtpPeer>(Mode); }
    static void TearDownTestSuite() { s_peer.reset(); }
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a peer
    // without a port or certificate. Port 0 stands for a peer that did not start.
    void SetUp() override
    {
        ASSERT_TRUE(TestCertificate::shared().isValid()) << "openssl made no certificate";
        ASSERT_NE(s_peer->port(), 0) << s_peer->startupError().toStdString();
    }

    static SmtpPeer& peer() { return *s_peer; }
    static int port() { return s_peer->port(); }

private:
    static inline std::unique_ptr<SmtpPeer> s_peer;
};

// A value that is missing or is no array gives an empty list, the same as an empty array does.
QStringList strings(const QJsonValue& array)
{
    QStringList list;
    for (const QJsonValue& v : array.toArray())
        list.append(v.toString());
    return list;
}

// Text compared line by line: mail has CR LF line ends, and a final line
// end is the same as none.
QString lines(QString text)
{
    // CR LF has to go first: with the lone CR replaced before it, "a\r\nb" would become two line
    // ends instead of one.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    // Takes off one line end at most, so "x\n\n" still differs from "x".
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

// Takes the fields by value because it changes the password. The peer must be the one that the
// fields or settings point to, since its port is part of the expected text.
void expectWrongPasswordRefused(SmtpPeer& peer, MailFields fields, const MailSettings& settings)
{
    fields.password = QStringLiteral("not-") + QString::fromLatin1(TestPassword);
    const qsizetype before = peer.recordCount();
    const std::optional<QString> result = sendMail(fields, settings);
    // constData() points into a temporary that lives until this call ends; kept in a variable of
    // its own, the pointer would dangle.
    expectFailure(result,
                  QStringLiteral("The mail server 127.0.0.1:%1 refused the user name or password (535 5.7.8 "
                                 "Authentication credentials invalid).")
                      .arg(peer.port())
                      .toUtf8()
                      .constData());
    // The check for a result comes first so that an empty optional is not dereferenced.
    EXPECT_FALSE(result && result->contains(fields.password));
    EXPECT_EQ(peer.recordCount(), before);
}

// TEST_F pastes the fixture's name into an identifier, which a template argument list cannot be
// part of, so the modes get plain class names here.
class ImplicitTlsServer : public ServerSuite<SmtpPeer::Mode::Implicit>
{
};
class StartTlsServer : public ServerSuite<SmtpPeer::Mode::StartTls>
{
};
class PlainServer : public ServerSuite<SmtpPeer::Mode::Plain>
{
};
class OptionalStartTlsServer : public ServerSuite<SmtpPeer::Mode::StartTlsOptional>
{
};

} // namespace

TEST_F(ImplicitTlsServer, GmailProfileDeliversOverTlsAfterTheLogin)
{
    const std::optional<QString> failure = sendMail(testFields(0, true, false), testSettings(port()));
    // gtest evaluates the streamed text only when the assertion fails, so failure is dereferenced
    // only when it holds a text.
    ASSERT_FALSE(failure) << failure->toStdString();
    const QJsonObject r = peer().lastRecord();
    EXPECT_TRUE(r["tls"].toBool());
    EXPECT_TRUE(r["authenticated"].toBool());
    EXPECT_EQ(r["mail_from"].toString(), "alerts@wardkeep.test");
    EXPECT_EQ(strings(r["rcpt_tos"]), QStringList{"ops@example.test"});
    // The Gmail profile puts the same mailbox in three header fields; the own-server test further
    // down expects From alone.
    for (const char* name : {"from", "sender", "reply_to"})
        EXPECT_EQ(r[name].toString(), "Wardkeep Alerts <alerts@wardkeep.test>") << name;
    EXPECT_TRUE(r["message_id"].toString().endsWith("@wardkeep.test>"));
    EXPECT_EQ(lines(r["body"].toString()), "It stopped.");
    EXPECT_EQ(strings(r["defects"]), QStringList());
}

TEST_F(ImplicitTlsServer, WrongPasswordIsRefusedWithTheServersReply)
{
    expectWrongPasswordRefused(peer(), testFields(0, true, false), testSettings(port()));
}

// libcurl never reads SSL_CERT_FILE; the sender does, and nothing else makes
// the test's own certificate trusted.
TEST_F(ImplicitTlsServer, TrustFollowsSslCertFile)
{
    // The same mail goes out three times and only the variable changes: the file with the test's
    // certificate lets it through, while the system's bundle and no value at all must both end in
    // a refusal.
    const struct
    {
        std::optional<QByteArray> sslCertFile;
        const char* says; // nullptr: delivered
    } cases[] = {
        {TestCertificate::shared().certFile().toLocal8Bit(), nullptr},
        {QByteArray("/etc/ssl/certs/ca-certificates.crt"), "showed a certificate that is not trusted"},
        {std::nullopt, "showed a certificate that is not trusted"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that it covers this pass alone, including the sendMail call
        // below.
        ScopedEnvironment environment("SSL_CERT_FILE", c.sslCertFile);
        MailSettings settings = testSettings(port());
        // Without a caFile in the settings the outcome depends on the variable.
        settings.caFile.reset();
        const qsizetype before = peer().recordCount();
        const std::optional<QString> result = sendMail(testFields(0, true, false), settings);
        if (!c.says) {
            EXPECT_FALSE(result) << result->toStdString();
            EXPECT_EQ(peer().recordCount(), before + 1);
            continue;
        }
        expectFailure(result, c.says);
        EXPECT_EQ(peer().recordCount(), before);
    }
}

// Here the port travels in the fields and the settings get 0, the reverse of the Gmail tests.
TEST_F(StartTlsServer, OwnServerDeliversOverStartTlsAfterTheLogin)
{
    const std::optional<QString> failure = sendMail(testFields(port(), false, true), testSettings(0));
    ASSERT_FALSE(failure) << failure->toStdString();
    const QJsonObject r = peer().lastRecord();
    EXPECT_TRUE(r["tls"].toBool());
    EXPECT_TRUE(r["authenticated"].toBool());
    EXPECT_EQ(r["mail_from"].toString(), "alerts@wardkeep.test");
    EXPECT_EQ(r["from"].toString(), "Wardkeep Alerts <alerts@wardkeep.test>");
    // The own-server profile sets From alone.
    EXPECT_TRUE(r["sender"].isNull());
    EXPECT_TRUE(r["reply_to"].isNull());
}

TEST_F(StartTlsServer, WrongPasswordIsRefusedWithTheServersReply)
{
    expectWrongPasswordRefused(peer(), testFields(port(), false, true), testSettings(0));
}

// This user name draws a reply whose last two words must reach the user as asterisks. Server
// replies are quoted in failure texts, so a server that repeats a login would otherwise put it on
// display.
TEST_F(StartTlsServer, PasswordEchoedByTheServerIsMasked)
{
    MailFields fields = testFields(port(), false, true);
    fields.userName = QStringLiteral("wardkeep-echo");
    const std::optional<QString> result = sendMail(fields, testSettings(0));
    expectFailure(result, "refused the user name or password (535 5.7.8 Refused ****** ******).");
}

TEST_F(StartTlsServer, WithoutTheLoginTheServerAsksForOne)
{
    const qsizetype before = peer().recordCount();
    // With the last argument false the sender does not log in. The expected text joins the
    // server's own reply with advice on what to change.
    expectFailure(
        sendMail(testFields(port(), false, false), testSettings(0)),
        "takes mail only after a login (530 5.7.0 Authentication required). Turn authentication on");
    EXPECT_EQ(peer().recordCount(), before);
}

TEST_F(PlainServer, DeliversToEveryRecipientWithHeadersSubjectAndBodyIntact)
{
    MailFields fields = testFields(port(), false, false);
    // Mixes both separators, an empty entry, a trailing separator and a comma inside a quoted
    // name. Three recipients must come out: the empty entries vanish and "Ops, Night" stays one
    // name.
    fields.to = QString::fromUtf8("Jürgen Groß <jg@x.test>; b@y.test, ,\"Ops, Night\" <ops@z.test> ;");
    fields.subject = QString::fromUtf8("Prozess beendet —監視 🚨");
    // In SMTP a line with a single dot ends the message, so a body sent without care would stop
    // after its first line.
    fields.message = QString::fromUtf8("Grüße!\n.\nThe line above is a lone dot.\n..\nEnde.");
    const std::optional<QString> failure = sendMail(fields, testSettings(0));
    ASSERT_FALSE(failure) << failure->toStdString();
    const QJsonObject r = peer().lastRecord();
    EXPECT_FALSE(r["tls"].toBool());
    EXPECT_FALSE(r["authenticated"].toBool());
    EXPECT_EQ(r["mail_from"].toString(), "alerts@wardkeep.test");
    // The same list is expected from the envelope and from the To field, in the order typed.
    const QStringList everyone{"jg@x.test", "b@y.test", "ops@z.test"};
    EXPECT_EQ(strings(r["rcpt_tos"]), everyone);
    EXPECT_EQ(strings(r["to"]), everyone);
    EXPECT_EQ(r["subject"].toString(), fields.subject);
    EXPECT_EQ(r["content_type"].toString(), "text/plain");
    EXPECT_EQ(r["charset"].toString(), "utf-8");
    EXPECT_EQ(lines(r["body"].toString()), lines(fields.message));
    EXPECT_EQ(strings(r["defects"]), QStringList());
    // The record is JSON, which holds text and not bytes, so the message as received comes in
    // base64.
    const QByteArray raw = QByteArray::fromBase64(r["raw"].toString().toLatin1());
    EXPECT_TRUE(raw.startsWith("Date: ")) << raw.left(200).toStdString();
    // The body above arriving whole shows the lone dot did not end DATA;
    // this shows it never depended on the client's dot-stuffing either.
    EXPECT_FALSE(raw.contains("\r\n.\r\n"));
}

TEST_F(PlainServer, TrickyTextsComeBackAsTyped)
{
    const QStringList bodies = trickyBodies();
    const QStringList subjects = trickySubjects();
    // Runs to the end of the longer list and starts the shorter one again: with 3 bodies and 5
    // subjects, the pass with i = 3 uses body 0 and subject 3. Neither list may be empty, or the
    // remainder below would divide by zero.
    for (qsizetype i = 0; i < qMax(bodies.size(), subjects.size()); ++i) {
        MailFields fields = testFields(port(), false, false);
        fields.message = bodies[i % bodies.size()];
        fields.subject = subjects[i % subjects.size()];
        const std::optional<QString> failure = sendMail(fields, testSettings(0));
        // Stops the test at the first failure, because lastRecord() would then return an earlier
        // mail's record.
        ASSERT_FALSE(failure) << failure->toStdString();
        const QJsonObject r = peer().lastRecord();
        EXPECT_EQ(r["subject"].toString(), fields.subject);
        EXPECT_EQ(lines(r["body"].toString()), lines(fields.message)) << fields.message.toStdString();
        EXPECT_EQ(strings(r["defects"]), QStringList()) << fields.subject.toStdString();
    }
}

TEST_F(PlainServer, PasswordIsNeverSentWithoutTls)
{
    const qsizetype before = peer().recordCount();
    // The fields ask for a login, but this peer offers no STARTTLS. The sender has to give up
    // instead of falling back to a login in the clear.
    expectFailure(sendMail(testFields(port(), false, true), testSettings(0)),
                  "offers no encrypted connection (STARTTLS), so the password was not sent");
    EXPECT_EQ(peer().recordCount(), before);
}

TEST_F(PlainServer, RefusedRecipientIsReportedWithTheServersReply)
{
    MailFields fields = testFields(port(), false, false);
    // One good and one refused recipient: the unchanged record count shows that the mail fails as
    // a whole and the good address gets nothing either.
    fields.to = QStringLiteral("ops@example.test; refused@elsewhere.test");
    const qsizetype before = peer().recordCount();
    expectFailure(sendMail(fields, testSettings(0)), "refused a recipient (550 5.7.1 Relaying denied).");
    EXPECT_EQ(peer().recordCount(), before);
}

TEST_F(PlainServer, GmailProfileAgainstAPlainPortFailsBeforeTheLogin)
{
    // The Gmail profile starts with TLS, as the implicit mode's peer expects, while this peer
    // talks plain SMTP, so the connection fails before any login.
    expectFailure(sendMail(testFields(0, true, false), testSettings(port())),
                  "No secure connection could be made");
}

// A server that offers STARTTLS with a certificate of its own making, as a
// stock postfix on localhost:25 does.
TEST_F(OptionalStartTlsServer, WithoutALoginDeliversOverTlsWhateverTheCertificate)
{
    const std::optional<QString> trusted[] = {TestCertificate::shared().certFile(),
                                              QStringLiteral("/etc/ssl/certs/ca-certificates.crt")};
    for (const std::optional<QString>& caFile : trusted) {
        MailSettings settings = testSettings(0);
        settings.caFile = caFile;
        const qsizetype before = peer().recordCount();
        const std::optional<QString> failure = sendMail(testFields(port(), false, false), settings);
        ASSERT_FALSE(failure) << failure->toStdString();
        // Must hold before lastRecord() is read, or the second pass could check the record of the
        // first.
        ASSERT_EQ(peer().recordCount(), before + 1);
        const QJsonObject r = peer().lastRecord();
        EXPECT_TRUE(r["tls"].toBool()) << caFile->toStdString();
        EXPECT_FALSE(r["authenticated"].toBool());
        EXPECT_EQ(lines(r["body"].toString()), "It stopped.");
    }
}

// With a login the certificate is what keeps the password from a false
// server: one nobody trusts stops the mail before anything is sent.
TEST_F(OptionalStartTlsServer, WithALoginAnUntrustedCertificateStopsTheMail)
{
    MailSettings settings = testSettings(0);
    // The test above delivers with this same file; the login asked for in the call below is what
    // makes the certificate count.
    settings.caFile = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
    const qsizetype before = peer().recordCount();
    expectFailure(sendMail(testFields(port(), false, true), settings),
                  QStringLiteral("The mail server 127.0.0.1:%1 showed a certificate that is not trusted, so "
                                 "nothing was sent")
                      .arg(port())
                      .toUtf8()
                      .constData());
    EXPECT_EQ(peer().recordCount(), before);
}

TEST(UnreachableServer, EndsInADescriptionWithinTheTimeOut)
{
    using namespace std::chrono_literals;
    // Both objects stay alive to the end of the test because the cases below use their ports.
    ClosedPort closed;
    SilentServer silent;
    ASSERT_NE(closed.port(), 0);
    ASSERT_NE(silent.port(), 0);
    // A closed port refuses at once, whereas a silent one only ends by the time-out. Both profiles
    // are tried against both.
    const struct
    {
        int port;
        bool gmail, authRequired;
        const char* says;
    } cases[] = {
        {closed.port(), false, true, "refused the connection: no mail server is listening there."},
        {closed.port(), true, false, "refused the connection"},
        {silent.port(), false, false, "did not answer within 1 second."},
        {silent.port(), false, true, "did not answer within 1 second."},
        {silent.port(), true, false, "did not answer within 1 second."},
    };
    for (const auto& c : cases) {
        // The port goes into the settings and the fields alike, so one loop serves both profiles.
        MailSettings settings = testSettings(c.port);
        // Matches the "1 second" in the expected texts and keeps the waits for the silent server
        // short.
        settings.connectTimeout = 1s;
        expectFailure(sendMail(testFields(c.port, c.gmail, c.authRequired), settings), c.says);
    }
}
