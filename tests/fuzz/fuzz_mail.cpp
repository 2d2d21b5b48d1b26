// The mail builder on anything typed into From, To, Subject and Message.
//
// Input: the four texts separated by NUL bytes; an odd input length asks for
// the Gmail Sender and Reply-To fields. Whatever was typed, a message that is
// built is 7-bit with CR LF line ends, carries exactly our header fields in
// our order (nothing typed can add one), keeps its lines within the hard
// limit, and gives back the subject and the body as typed.

#include "notify/MailMessage.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace wardkeep;

namespace {

const OutgoingMail* current = nullptr;

[[noreturn]] void fail(const char* what, const QByteArray& message = {})
{
    std::fprintf(stderr, "%s\nfrom [%s]\nto [%s]\nsubject [%s]\n", what, current->from.toUtf8().constData(),
                 current->to.toUtf8().constData(), current->subject.toUtf8().constData());
    if (!message.isEmpty())
        std::fprintf(stderr, "message:\n%s\n", message.constData());
    std::abort();
}

bool hasLineBreak(const QString& text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

bool isWireAddress(const QByteArray& address)
{
    if (address.isEmpty() || address.size() > 254)
        return false;
    for (char c : address) {
        if (c <= 0x20 || c >= 0x7f || c == '<' || c == '>')
            return false;
    }
    return true;
}

// Decodes RFC 2047 "B" encoded-words of UTF-8; the blanks between two
// encoded-words are not part of the text.
QString decodeEncodedWords(const QByteArray& value)
{
    QByteArray utf8;
    for (const QByteArray& word : value.split(' ')) {
        if (!word.startsWith("=?UTF-8?B?") || !word.endsWith("?=") || word.size() > 75)
            fail("a word of an encoded subject is not an encoded-word");
        utf8 += QByteArray::fromBase64(word.mid(10, word.size() - 12));
    }
    return QString::fromUtf8(utf8);
}

QByteArray decodeQuotedPrintable(const QByteArray& encoded)
{
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '=') {
            out += encoded[i];
            continue;
        }
        if (encoded.mid(i + 1, 2) == "\r\n") {
            i += 2;
            continue;
        }
        bool ok = false;
        const int byte = encoded.mid(i + 1, 2).toInt(&ok, 16);
        if (!ok || i + 2 >= encoded.size())
            fail("a broken quoted-printable escape", encoded);
        out += char(byte);
        i += 2;
    }
    return out;
}

// CR LF, a lone CR and a lone LF all end a line of the body; the message
// ends every line, the last one too, with CR LF.
QByteArray bodyAsSent(const QString& body)
{
    const QByteArray utf8 = body.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\r' || utf8[i] == '\n') {
            out += "\r\n";
            if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')
                ++i;
        } else {
            out += utf8[i];
        }
    }
    if (!out.endsWith("\r\n"))
        out += "\r\n";
    return out;
}

void checkMessage(const OutgoingMail& mail, const BuiltMail& built)
{
    const QByteArray& m = built.bytes;
    for (qsizetype i = 0; i < m.size(); ++i) {
        const char c = m[i];
        if (c == '\r' && (i + 1 == m.size() || m[i + 1] != '\n'))
            fail("a CR without its LF", m);
        if (c == '\n' && (i == 0 || m[i - 1] != '\r'))
            fail("an LF without its CR", m);
        // Quoted-printable keeps a tab inside a line of the body as it is.
        if (c != '\r' && c != '\n' && c != '\t' && (uchar(c) < 0x20 || uchar(c) > 0x7e))
            fail("a byte that is not printable ASCII", m);
    }
    const qsizetype headEnd = m.indexOf("\r\n\r\n");
    if (headEnd < 0)
        fail("no end of the header section", m);

    // The fields, unfolded, and nothing but them.
    QByteArrayList names;
    QByteArrayList values;
    for (const QByteArray& line : m.left(headEnd).split('\n')) {
        const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
        if (text.size() > 998)
            fail("a header line over 998 characters", m);
        if (text.contains('\t'))
            fail("a tab in a header line", m);
        if (text.startsWith(' ')) {
            if (values.isEmpty() || text.trimmed().isEmpty())
                fail("a folded line with nothing on it", m);
            values.last() += text;
            continue;
        }
        const qsizetype colon = text.indexOf(": ");
        if (colon <= 0)
            fail("a header line that is neither a field nor folded", m);
        names.append(text.left(colon));
        values.append(text.mid(colon + 2));
    }
    QByteArrayList expected{"Date"};
    if (!mail.from.trimmed().isEmpty()) {
        expected += "From";
        if (mail.senderAndReplyTo)
            expected += {"Sender", "Reply-To"};
    }
    expected += {"To", "Subject", "Message-ID", "MIME-Version", "Content-Type", "Content-Transfer-Encoding"};
    if (names != expected)
        fail("header fields other than ours", m);

    const QByteArray subject = values[names.indexOf("Subject")];
    const QString subjectBack =
        subject.startsWith("=?") ? decodeEncodedWords(subject) : QString::fromLatin1(subject);
    if (subjectBack != mail.subject)
        fail("the subject does not come back as typed", m);

    if (mail.from.trimmed().isEmpty() != built.envelopeFrom.isEmpty())
        fail("the envelope sender and the From box disagree", m);
    if (!built.envelopeFrom.isEmpty() && !isWireAddress(built.envelopeFrom))
        fail("an envelope sender that is no plain address", m);
    if (built.recipients.isEmpty())
        fail("a message without recipients", m);
    const QByteArray to = values[names.indexOf("To")];
    for (const QByteArray& recipient : built.recipients) {
        if (!isWireAddress(recipient))
            fail("a recipient that is no plain address", m);
        if (!to.contains(recipient))
            fail("a recipient missing from the To field", m);
    }

    const QByteArray body = m.mid(headEnd + 4);
    for (const QByteArray& line : body.chopped(2).split('\n')) {
        const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
        if (text.size() > 76)
            fail("a body line over 76 characters", m);
        if (text.startsWith('.'))
            fail("a body line starting with a dot", m);
        if (text.endsWith(' ') || text.endsWith('\t'))
            fail("a body line ending in a blank", m);
    }
    if (decodeQuotedPrintable(body) != bodyAsSent(mail.body))
        fail("the body does not come back as typed", m);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayList parts =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    OutgoingMail mail{QString::fromUtf8(parts.value(0)), QString::fromUtf8(parts.value(1)),
                      QString::fromUtf8(parts.value(2)), QString::fromUtf8(parts.value(3)), size % 2 == 1};
    current = &mail;
    static const QDateTime now(QDate(2026, 3, 3), QTime(14, 5, 9), Qt::OffsetFromUTC, 3600);

    const BuiltMail built = buildMail(mail, now);
    if (built.refusal) {
        if (!built.bytes.isEmpty() || !built.recipients.isEmpty() || !built.envelopeFrom.isEmpty())
            fail("a refused message that was built all the same");
        if (built.refusal->isEmpty())
            fail("a refusal without a reason");
        return 0;
    }
    if (hasLineBreak(mail.from) || hasLineBreak(mail.to) || hasLineBreak(mail.subject))
        fail("a line break in From, To or Subject was let through");
    checkMessage(mail, built);
    return 0;
}
