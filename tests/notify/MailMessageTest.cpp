/*
 * Checks how mail is put together, without any network: buildMail turns the texts of the boxes
 * into the message bytes, the envelope sender and the recipients, or into a refusal. The date,
 * message id, body and subject encoders are also called directly. The helpers read a message back
 * in two ways: field() joins folded lines so that values can be compared, while wireLines() keeps
 * the folds so that the break points can be. Tests that build a message pass in a fixed time, so
 * the Date field can be predicted.
 */
#include "notify/MailMessage.h"
#include "tests/notify/MailTexts.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>

using namespace wardkeep;

namespace {

// Carries its own offset of 3600 seconds, so the expected "+0100" does not depend on the time zone
// of the machine.
const QDateTime FixedNow(QDate(2026, 3, 3), QTime(14, 5, 9), Qt::OffsetFromUTC, 3600);

// A mail that buildMail accepts; tests change the one member they are about. The values are given
// by position: From, To, subject, body, then the flag for Sender and Reply-To.
OutgoingMail someMail()
{
    return {QStringLiteral("Alerts <alerts@wardkeep.test>"), QStringLiteral("ops@example.test"),
            QStringLiteral("Process died"), QStringLiteral("It stopped."), false};
}

// The header section, one unfolded field per entry.
QList<QByteArray> headerFields(const QByteArray& message)
{
    // The first empty line ends the header section, so a body that looks like a header is not read
    // as one.
    const QByteArray head = message.left(message.indexOf("\r\n\r\n"));
    QList<QByteArray> fields;
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
        if (text.startsWith(' ') && !fields.isEmpty())
            fields.last() += text;
        else
            fields.append(text);
    }
    return fields;
}

// Returns the first field of that name, without the name and the ": " after it. A missing field
// gives an empty value, which is how the tests check that a field is absent. The name must start
// the line, so "To" does not match "Reply-To".
QByteArray field(const QByteArray& message, const QByteArray& name)
{
    for (const QByteArray& f : headerFields(message)) {
        if (f.startsWith(name + ": "))
            return f.mid(name.size() + 2);
    }
    return {};
}

// Every line ends in CR LF, and nothing but 7-bit printable text is between.
void expectCrLfAsciiLines(const QByteArray& text, qsizetype limit, const QString& what)
{
    ASSERT_TRUE(text.endsWith("\r\n")) << what.toStdString();
    // The final CR LF is cut off first, as the split would otherwise add an empty piece at the
    // end.
    const QList<QByteArray> lines = text.chopped(2).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // The last piece lost its CR with the cut above, so only the pieces before it must still
        // have one.
        if (i + 1 < lines.size()) {
            ASSERT_TRUE(line.endsWith('\r')) << "bare LF in " << what.toStdString();
            line.chop(1);
        }
        // The limit counts the characters without CR LF.
        EXPECT_LE(line.size(), limit) << line.toStdString();
        for (char c : line)
            EXPECT_TRUE((c >= 0x20 && c <= 0x7e) || c == '\t')
                << "byte " << int(uchar(c)) << " in " << line.toStdString();
    }
}

} // namespace

// The recipients must come out bare, without display names or brackets, and in the order typed.
// Empty entries between separators are dropped and not refused.
TEST(MailBuilder, EnvelopeTakesEveryAddressOfTheToBox)
{
    const struct
    {
        QString to;
        QList<QByteArray> recipients;
    } cases[] = {
        {"a@x.test", {"a@x.test"}},
        {"a@x.test; b@y.test, c@z.test", {"a@x.test", "b@y.test", "c@z.test"}},
        {"  a@x.test ;;, ,\tb@y.test ;", {"a@x.test", "b@y.test"}},
        {"Ann Example <ann@x.test>, <bob@y.test>;Cy<cy@z.test>", {"ann@x.test", "bob@y.test", "cy@z.test"}},
        // A separator inside a quoted name or the brackets does not split.
        {"\"Doe, John; Jr.\" <john@x.test>, \"Q \\\" <odd>\" <q@y.test>", {"john@x.test", "q@y.test"}},
        {QString::fromUtf8("Jürgen Groß <jg@x.test>"), {"jg@x.test"}},
        // A local relay may take bare user names.
        {"root", {"root"}},
    };
    for (const auto& c : cases) {
        OutgoingMail mail = someMail();
        mail.to = c.to;
        const BuiltMail built = buildMail(mail, FixedNow);
        ASSERT_FALSE(built.refusal) << c.to.toStdString() << ": " << built.refusal->toStdString();
        EXPECT_EQ(built.recipients, c.recipients) << c.to.toStdString();
        // The From box holds a name and an address, but the envelope takes the address alone.
        EXPECT_EQ(built.envelopeFrom, "alerts@wardkeep.test");
    }
}

TEST(MailBuilder, RefusesLineBreaksAndUnusableAddressesBeforeAnythingIsBuilt)
{
    // Each row breaks one box. A line break in a header value would let typed text add fields of
    // its own, such as the Bcc here, so CR LF, a lone LF and a lone CR are all refused. A CR at
    // the very end of the To box counts too, so the check has to see the text before it is
    // trimmed.
    const struct
    {
        QString from, to, subject;
        const char* says;
    } cases[] = {
        {"a@x.test\r\nBcc: victim@y.test", "ops@x.test", "s", "From box holds a line break"},
        {"Ann\n <a@x.test>", "ops@x.test", "s", "From box holds a line break"},
        {"a@x.test", "ops@x.test\nBcc: victim@y.test", "s", "To box holds a line break"},
        {"a@x.test", "ops@x.test, b@y.test\r", "s", "To box holds a line break"},
        {"a@x.test", "ops@x.test", "Hi\r\nBcc: victim@y.test", "subject holds a line break"},
        {"a@x.test", "ops@x.test", "lone\rCR", "subject holds a line break"},
        {"a@x.test", "", "s", "No recipient"},
        {"a@x.test", " ;, ; ", "s", "No recipient"},
        {"a@x.test", "ops@x.test, john smith@y.test", "s", "\"john smith@y.test\" in the To box"},
        {"a@x.test", "Ann <ann@x.test", "s", "\"Ann <ann@x.test\" in the To box"},
        {"a@x.test", "Ann <> ", "s", "in the To box"},
        {"a@x.test", "Ann <a@x.test> trailing", "s", "in the To box"},
        {"a@x.test, b@y.test", "ops@x.test", "s", "in the From box"},
        {"Ann <a@x.test>>", "ops@x.test", "s", "in the From box"},
    };
    for (const auto& c : cases) {
        const BuiltMail built = buildMail({c.from, c.to, c.subject, "body", true}, FixedNow);
        ASSERT_TRUE(built.refusal) << c.from.toStdString() << " / " << c.to.toStdString();
        // The text must name the box at fault, and for a bad address some rows expect the address
        // quoted as well.
        EXPECT_TRUE(built.refusal->contains(QLatin1String(c.says))) << built.refusal->toStdString();
        // A refusal comes with no bytes and no recipients, so a caller that overlooks it has
        // nothing to send.
        EXPECT_TRUE(built.bytes.isEmpty());
        EXPECT_TRUE(built.recipients.isEmpty());
    }
}

TEST(MailBuilder, HeadersNameSenderAndReplyToOnlyForGmail)
{
    for (bool gmail : {false, true}) {
        OutgoingMail mail = someMail();
        // Semicolons and commas are mixed on purpose: the To field must use ", " throughout, while
        // the comma in "Doe, J." stays inside its quotes.
        mail.to = QStringLiteral("Ann <ann@x.test>; \"Doe, J.\" <j@y.test>,c@z.test");
        mail.senderAndReplyTo = gmail;
        const BuiltMail built = buildMail(mail, FixedNow);
        ASSERT_FALSE(built.refusal);
        const QByteArray& m = built.bytes;
        EXPECT_EQ(field(m, "Date"), "Tue, 03 Mar 2026 14:05:09 +0100");
        EXPECT_EQ(field(m, "From"), "Alerts <alerts@wardkeep.test>");
        // An empty string here means that the field is not in the message; see field().
        EXPECT_EQ(field(m, "Sender"), gmail ? "Alerts <alerts@wardkeep.test>" : "");
        EXPECT_EQ(field(m, "Reply-To"), gmail ? "Alerts <alerts@wardkeep.test>" : "");
        EXPECT_EQ(field(m, "To"), "Ann <ann@x.test>, \"Doe, J.\" <j@y.test>, c@z.test");
        EXPECT_EQ(field(m, "Subject"), "Process died");
        EXPECT_EQ(field(m, "MIME-Version"), "1.0");
        EXPECT_EQ(field(m, "Content-Type"), "text/plain; charset=UTF-8");
        EXPECT_EQ(field(m, "Content-Transfer-Encoding"), "quoted-printable");
        // The empty line ends the headers, and the body gets a final CR LF although the text has
        // none.
        EXPECT_TRUE(m.endsWith("\r\n\r\nIt stopped.\r\n"));
    }
    // An empty From box gives the null sender and no From field; the server
    // decides whether it takes that.
    OutgoingMail anonymous = someMail();
    anonymous.from.clear();
    const BuiltMail built = buildMail(anonymous, FixedNow);
    ASSERT_FALSE(built.refusal);
    EXPECT_TRUE(built.envelopeFrom.isEmpty());
    EXPECT_EQ(field(built.bytes, "From"), "");
}

TEST(MailBuilder, DateIsRfc5322WhateverTheOffsetAndLocale)
{
    // The offsets are in seconds: -(3 * 3600 + 1800) is -12600, or -0330, and 5 * 3600 + 45 * 60
    // is 20700, or +0545. Half and quarter hours show that the minutes are worked out too and, for
    // a negative offset, with the right sign.
    const struct
    {
        QDateTime now;
        const char* date;
    } cases[] = {
        {FixedNow, "Tue, 03 Mar 2026 14:05:09 +0100"},
        {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59), Qt::OffsetFromUTC, -(3 * 3600 + 1800)),
         "Tue, 31 Dec 2024 23:59:59 -0330"},
        {QDateTime(QDate(2000, 2, 29), QTime(0, 0), Qt::UTC), "Tue, 29 Feb 2000 00:00:00 +0000"},
        {QDateTime(QDate(2025, 7, 6), QTime(8, 1, 2), Qt::OffsetFromUTC, 5 * 3600 + 45 * 60),
         "Sun, 06 Jul 2025 08:01:02 +0545"},
    };
    // The default locale belongs to the whole process, so it is saved here and put back after the
    // loop. The checks in between are EXPECTs, which do not leave the function before that
    // happens.
    const QLocale previous;
    // A formatter that followed the default locale would now write German day and month names.
    QLocale::setDefault(QLocale(QLocale::German));
    for (const auto& c : cases)
        EXPECT_EQ(rfc5322Date(c.now), c.date);
    QLocale::setDefault(previous);
}

TEST(MailBuilder, MessageIdIsUniqueAndUsesTheSendersDomain)
{
    // insert() reports false in its second member when the id is already there, so a repeat among
    // the 1000 ids fails the test.
    std::set<QByteArray> seen;
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(seen.insert(newMessageId(QStringLiteral("a@x.test"))).second);
    // 32 hex digits, then a domain of non-empty labels joined by single dots. The senders below
    // whose domain is missing or malformed cannot match with that domain copied in, so something
    // else must take its place.
    const QRegularExpression shape(QStringLiteral("^<[0-9a-f]{32}@([A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*)>$"));
    EXPECT_TRUE(newMessageId(QStringLiteral("Alerts@Mail.Wardkeep.test")).endsWith("@Mail.Wardkeep.test>"));
    // Without a usable domain the id still has a valid right-hand side.
    for (const char* sender : {"", "root", "a@[127.0.0.1]", "a@bad domain", "a@.test", "a@x..test"}) {
        const QByteArray id = newMessageId(QString::fromLatin1(sender));
        EXPECT_TRUE(shape.match(QString::fromLatin1(id)).hasMatch()) << sender << " -> " << id.toStdString();
    }
}

TEST(MailBuilder, BodyStaysWithinQuotedPrintableLimitsAndCannotEndData)
{
    for (const QString& body : trickyBodies()) {
        const QByteArray encoded = encodeQuotedPrintable(body);
        // 76 is the quoted-printable limit for a line, and the "=" of a soft line break counts
        // towards it.
        expectCrLfAsciiLines(encoded, 76, body);
        for (const QByteArray& line : encoded.split('\n')) {
            const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
            // A line starting with "." is what could end DATA or be eaten by
            // a relay that does not undo dot-stuffing.
            EXPECT_FALSE(text.startsWith('.')) << text.toStdString();
            // Blanks at a line end may be lost on the way, so quoted-printable wants them encoded
            // there.
            EXPECT_FALSE(text.endsWith(' ') || text.endsWith('\t')) << text.toStdString();
        }
    }
}

TEST(MailBuilder, SubjectIsFoldedAsciiOrEncodedWords)
{
    // A plain subject goes out as typed, folded at most; the others become encoded-words. That
    // includes ASCII text which a reader would take for an encoded-word, a tab, and a word of 950
    // characters with no blank to fold at. Two rows pick from trickySubjects() by position, so the
    // order of that list matters here.
    const struct
    {
        QString subject;
        bool plain;
    } cases[] = {
        {"", true},
        {"Process died", true},
        {trickySubjects()[2], true},
        {QString::fromUtf8("Größe"), false},
        {trickySubjects()[4], false},
        {"=?UTF-8?B?bm90IGVuY29kZWQ=?= as typed", false},
        {"tab\there", false},
        {QString(950, u'w'), false},
    };
    const QRegularExpression encodedWord(QStringLiteral("^=\\?UTF-8\\?B\\?[A-Za-z0-9+/=]+\\?=$"));
    for (const auto& c : cases) {
        const QByteArray value = encodeSubject(c.subject);
        // The field name takes 9 of the 78 characters of the first line, so encodeSubject must
        // leave room for it.
        expectCrLfAsciiLines("Subject: " + value + "\r\n", 78, c.subject);
        if (c.plain) {
            // Taking out CR LF alone undoes the folding, because the blank that starts the next
            // line belongs to the subject. The copy is needed as replace() changes the array in
            // place.
            EXPECT_EQ(QString::fromLatin1(QByteArray(value).replace("\r\n", "")), c.subject);
            continue;
        }
        // Unfolded, the encoded-words are parted by single blanks; a doubled blank would give an
        // empty piece and fail the match.
        for (const QByteArray& word : QByteArray(value).replace("\r\n", "").split(' ')) {
            // 75 characters is the longest an encoded-word may be, delimiters included.
            EXPECT_LE(word.size(), 75);
            EXPECT_TRUE(encodedWord.match(QString::fromLatin1(word)).hasMatch()) << word.toStdString();
        }
    }
}

namespace {

// The field's lines as they go on the wire, without their CR LF.
QList<QByteArray> wireLines(const QByteArray& message, const QByteArray& name)
{
    const QList<QByteArray> lines = message.left(message.indexOf("\r\n\r\n")).split('\n');
    QList<QByteArray> field;
    for (const QByteArray& line : lines) {
        const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
        if (text.startsWith(name + ": ") || (!field.isEmpty() && text.startsWith(' ')))
            field.append(text);
        else if (!field.isEmpty())
            break;
    }
    return field;
}

// An address of exactly this many characters.
QString addressOf(qsizetype length)
{
    // "@y.test" is 7 characters long, so a length of 64 gives 57 letters before it. The length
    // must be more than 7.
    return QString(length - 7, u'b') + QStringLiteral("@y.test");
}

} // namespace

TEST(MailBuilder, HeaderLineBreaksOnlyPastTheLimit)
{
    // 78 characters on a line stay on it; one more breaks before the last
    // piece. A break before the next address leaves its comma behind, so that
    // comma must fit on the line too.
    const QByteArray w60(60, 'w'), w61(61, 'w'), w75(75, 'v'), w76(76, 'v');
    const QByteArray b63 = addressOf(63).toLatin1(), b64 = addressOf(64).toLatin1(),
                     b65 = addressOf(65).toLatin1(), b68 = addressOf(68).toLatin1(),
                     b69 = addressOf(69).toLatin1();
    // In the first row "Subject: ", 60 letters and " 12345678" make 9 + 60 + 9 = 78 and stay on
    // one line; with 61 letters the last piece moves down. In the third, the second line has 1 +
    // 75 + 2 = 78 characters, so " y" needs a line of its own.
    const struct
    {
        QByteArray name;
        QString value;
        QList<QByteArray> lines;
    } cases[] = {
        {"Subject", w60 + " 12345678", {"Subject: " + w60 + " 12345678"}},
        {"Subject", w61 + " 12345678", {"Subject: " + w61, " 12345678"}},
        // A line after a break is measured from its leading blank.
        {"Subject", "s " + w75 + " x y", {"Subject: s", " " + w75 + " x", " y"}},
        {"Subject", "s " + w76 + " x", {"Subject: s", " " + w76, " x"}},
        {"To", "a@x.test, " + b64, {"To: a@x.test, " + b64}},
        {"To", "a@x.test, " + b65, {"To: a@x.test,", " " + b65}},
        {"To", "a@x.test, " + b63 + ", c@z.test", {"To: a@x.test, " + b63 + ",", " c@z.test"}},
        {"To", "a@x.test, " + b64 + ", c@z.test", {"To: a@x.test,", " " + b64 + ", c@z.test"}},
        {"To", "Ann <" + b68 + ">", {"To: Ann <" + b68 + ">"}},
        {"To", "Ann <" + b69 + ">", {"To: Ann", " <" + b69 + ">"}},
    };
    for (const auto& c : cases) {
        OutgoingMail mail = someMail();
        (c.name == "To" ? mail.to : mail.subject) = c.value;
        const BuiltMail built = buildMail(mail, FixedNow);
        ASSERT_FALSE(built.refusal) << built.refusal->toStdString();
        // Joined into one string so that a failure prints the lines in readable form.
        EXPECT_EQ(wireLines(built.bytes, c.name).join('\n').toStdString(), c.lines.join('\n').toStdString());
    }
}

namespace {

// A display name back from its header text: quoted, plain, or encoded-words.
QString displayNameBack(const QByteArray& phrase)
{
    // A quoted name loses its outer quotes and the backslashes put before quotes and backslashes.
    if (phrase.startsWith('"'))
        return QString::fromLatin1(phrase.mid(1, phrase.size() - 2))
            .replace("\\\"", "\"")
            .replace("\\\\", "\\");
    if (!phrase.startsWith("=?"))
        return QString::fromLatin1(phrase);
    // The bytes of all words are collected before they are decoded, and the blanks between the
    // words are dropped, as they are no part of the name.
    QByteArray utf8;
    for (const QByteArray& word : phrase.split(' ')) {
        // An EXPECT because gtest's ASSERT returns without a value, which a function with a result
        // cannot do.
        EXPECT_TRUE(word.startsWith("=?UTF-8?B?") && word.endsWith("?=")) << word.toStdString();
        // "=?UTF-8?B?" is 10 characters and the closing "?=" is 2, hence 10 to skip and 12 to take
        // off the length.
        utf8 += QByteArray::fromBase64(word.mid(10, word.size() - 12));
    }
    return QString::fromUtf8(utf8);
}

} // namespace

TEST(MailBuilder, AddressesGoOutAsSevenBitOrAreRefused)
{
    // The commas and brackets in this name mean something in an address list, so it must be
    // protected there and still read back unchanged.
    const QString longName = QStringLiteral("Night shift, building 7 (the one by the river), alerts desk");
    // 12 times 9 characters less the trimmed blank is 107, more than one line holds, so the break
    // has to fall inside the name itself.
    const QString longPhrase = QString("Wardkeep ").repeated(12).trimmed();
    const struct
    {
        QString from, to;
        QByteArray envelopeFrom;
        QList<QByteArray> recipients;
        QString fromName; // as the reader shows it
    } cases[] = {
        {QString::fromUtf8("Jürgen Groß <jg@x.test>"),
         "ops@x.test",
         "jg@x.test",
         {"ops@x.test"},
         QString::fromUtf8("Jürgen Groß")},
        // A domain in another script has an ASCII form of its own.
        {QString::fromUtf8("ann@bücher.test"),
         QString::fromUtf8("Zoë <zoe@例え.test>; ops@x.test"),
         "ann@xn--bcher-kva.test",
         {"zoe@xn--r8jz45g.test", "ops@x.test"},
         {}},
        // Names too long for one line are broken where a reader joins them again.
        {longName + " <desk@x.test>", "ops@x.test", "desk@x.test", {"ops@x.test"}, longName},
        {longPhrase + " <desk@x.test>", "ops@x.test", "desk@x.test", {"ops@x.test"}, longPhrase},
    };
    for (const auto& c : cases) {
        // The flag puts the From text into Sender and Reply-To as well, so the check of the line
        // lengths covers those fields too.
        const BuiltMail built = buildMail({c.from, c.to, "s", "b", true}, FixedNow);
        ASSERT_FALSE(built.refusal) << c.from.toStdString() << ": " << built.refusal->toStdString();
        EXPECT_EQ(built.envelopeFrom, c.envelopeFrom);
        EXPECT_EQ(built.recipients, c.recipients);
        // The 2 keeps the CR LF of the last header line, which expectCrLfAsciiLines insists on.
        const QByteArray head = built.bytes.left(built.bytes.indexOf("\r\n\r\n") + 2);
        expectCrLfAsciiLines(head, 78, c.from);
        const QByteArray from = field(built.bytes, "From");
        // With a display name the address stands in brackets at the end; without one it is the
        // whole value.
        EXPECT_TRUE(from.endsWith(" <" + c.envelopeFrom + ">") || from == c.envelopeFrom)
            << from.toStdString();
        if (!c.fromName.isEmpty()) {
            // Cuts at the last " <", so a name that holds the same characters would stay whole.
            EXPECT_EQ(displayNameBack(from.left(from.lastIndexOf(" <"))), c.fromName) << from.toStdString();
        }
        for (const QByteArray& recipient : c.recipients)
            EXPECT_TRUE(field(built.bytes, "To").contains(recipient));
    }
}

TEST(MailBuilder, RefusesAddressesPlainSmtpCannotCarry)
{
    // Only a domain has an ASCII form to change to; the part before the "@" has none, so a letter
    // like "ü" there is refused, although the same letter is fine in a display name. In the last
    // row 250 + 7 makes 257 characters, over the limit of 254.
    const struct
    {
        QString from, to;
        const char* says;
    } cases[] = {
        {QString::fromUtf8("jürgen@x.test"), "ops@x.test", "sender \"jürgen@x.test\" in the From box"},
        {QString::fromUtf8("Jürgen <jürgen@x.test>"), "ops@x.test", "part before the \"@\""},
        {"a@x.test", QString::fromUtf8("ops@x.test, René <rené@y.test>"),
         "recipient \"rené@y.test\" in the To box"},
        {"a@x.test", QString::fromUtf8("δοκιμή"), "outside plain ASCII"},
        {"a@x.test", QString(250, u'a') + "@x.test", "longer than the 254 characters"},
    };
    for (const auto& c : cases) {
        const BuiltMail built = buildMail({c.from, c.to, "s", "b", false}, FixedNow);
        ASSERT_TRUE(built.refusal) << c.from.toStdString() << " / " << c.to.toStdString();
        // Read as UTF-8 because some expected texts hold letters outside ASCII, which
        // QLatin1String would turn into other characters.
        EXPECT_TRUE(built.refusal->contains(QString::fromUtf8(c.says))) << built.refusal->toStdString();
        EXPECT_TRUE(built.bytes.isEmpty());
        EXPECT_TRUE(built.recipients.isEmpty());
    }
}
