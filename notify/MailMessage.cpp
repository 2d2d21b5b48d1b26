#include "notify/MailMessage.h"

#include "base/TextCleaning.h"

#include <QRandomGenerator>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>

namespace wardkeep {

namespace {

const QByteArray CrLf = QByteArrayLiteral("\r\n");

// RFC 5322 asks for header lines of at most 78 characters.
constexpr qsizetype HeaderLineLimit = 78;
// Quoted-printable allows 76 per line; a soft break's "=" is one of them.
constexpr qsizetype QpTextLimit = 75;
// 42 bytes are 56 base64 characters, a 68-character encoded-word: short
// enough to sit behind "Subject: " within the header line limit.
constexpr qsizetype EncodedWordBytes = 42;
// A plain word longer than this could not be folded below the 998-character
// hard line limit; such a subject goes out as encoded-words instead.
constexpr qsizetype LongestPlainWord = 900;
// A quoted display name is one word a line cannot break in; a longer one goes
// out as encoded-words, which can.
constexpr qsizetype LongestQuotedName = 60;
// What SMTP takes in a path without its brackets (RFC 5321, 4.5.3.1.3).
constexpr qsizetype LongestAddress = 254;

// One piece of a header value and the separator that goes before it. A line
// may break in place of the separator's last blank.
struct Piece
{
    QByteArray separator;
    QByteArray text;
};

bool hasLineBreak(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return isLineBreak(c.unicode()); });
}

bool isUsableAddress(const QString& address)
{
    if (address.isEmpty())
        return false;
    for (QChar c : address) {
        if (c.isSpace() || isControlCharacter(c.unicode()))
            return false;
        if (QStringView(u"<>\",;()\\").contains(c))
            return false;
    }
    return true;
}

bool isPrintableAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7e || isControlCharacter(c.unicode()))
            return false;
    }
    return true;
}

// Letters, digits and the atext symbols of RFC 5322, plus the blank between
// words: a display name made of these needs no quotes.
bool isPlainPhrase(QStringView text)
{
    for (QChar c : text) {
        if (c.isLetterOrNumber() || c == u' ')
            continue;
        if (!QStringView(u"!#$%&'*+-/=?^_`{|}~").contains(c))
            return false;
    }
    return true;
}

bool isDomainName(QStringView domain)
{
    if (domain.isEmpty() || domain.size() > 253)
        return false;
    for (QStringView label : domain.split(u'.')) {
        if (label.isEmpty() || label.size() > 63)
            return false;
        for (QChar c : label) {
            const char16_t u = c.unicode();
            const bool ok =
                (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-';
            if (!ok)
                return false;
        }
    }
    return true;
}

// Encoded-words of whole UTF-8 characters: a decoder handles each word on
// its own, so a character cut in two would come back as garbage.
QList<QByteArray> encodedWords(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QList<QByteArray> words;
    qsizetype start = 0;
    while (start < utf8.size()) {
        qsizetype end = qMin(start + EncodedWordBytes, utf8.size());
        while (end < utf8.size() && (uchar(utf8[end]) & 0xC0) == 0x80)
            --end;
        words.append("=?UTF-8?B?" + utf8.mid(start, end - start).toBase64() + "?=");
        start = end;
    }
    return words;
}

// A subject typed as "=?...?=" would be decoded by the reader, so it is
// not sent as plain text.
bool canGoPlain(const QString& text)
{
    if (!isPrintableAscii(text) || text.contains(u"=?"))
        return false;
    for (QStringView word : QStringView(text).split(u' ')) {
        if (word.size() > LongestPlainWord)
            return false;
    }
    return true;
}

// The words of a display name, each a piece a header line may break before.
QList<QByteArray> displayNameWords(const QString& name)
{
    if (isPrintableAscii(name) && !name.contains(u"=?")) {
        if (isPlainPhrase(name)) {
            QList<QByteArray> words;
            for (QStringView word : QStringView(name).split(u' ')) {
                if (word.size() > LongestPlainWord)
                    return encodedWords(name);
                words.append(word.toLatin1());
            }
            return words;
        }
        if (name.size() <= LongestQuotedName) {
            QByteArray quoted = "\"";
            for (QChar c : name) {
                if (c == u'"' || c == u'\\')
                    quoted += '\\';
                quoted += char(c.unicode());
            }
            return {quoted + '"'};
        }
    }
    return encodedWords(name);
}

// A mailbox as pieces of a field; the first piece carries the separator
// from the mailbox before it.
QList<Piece> mailboxPieces(const Mailbox& mailbox, const QByteArray& address, const QByteArray& separator)
{
    if (mailbox.displayName.isEmpty())
        return {{separator, address}};
    QList<Piece> pieces;
    for (const QByteArray& word : displayNameWords(mailbox.displayName))
        pieces.append({pieces.isEmpty() ? separator : QByteArray(" "), word});
    pieces.append({" ", '<' + address + '>'});
    return pieces;
}

// Joins the pieces and breaks the line in place of a separator's blank
// before a piece that would pass the line limit, so unfolding gives back
// exactly the unbroken text. The first line already holds the field name.
QByteArray foldPieces(qsizetype nameLength, const QList<Piece>& pieces)
{
    QByteArray out = pieces.isEmpty() ? QByteArray() : pieces.first().text;
    qsizetype lineLength = nameLength + 2 + out.size();
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        // A break before the next piece leaves its separator, all but the
        // blank, at this line's end: the comma between addresses must fit too.
        const qsizetype leftBehind = i + 1 < pieces.size() ? pieces[i + 1].separator.size() - 1 : 0;
        if (!piece.text.isEmpty() &&
            lineLength + piece.separator.size() + piece.text.size() + leftBehind > HeaderLineLimit) {
            out += piece.separator.chopped(1) + "\r\n " + piece.text;
            lineLength = 1 + piece.text.size();
        } else {
            out += piece.separator + piece.text;
            lineLength += piece.separator.size() + piece.text.size();
        }
    }
    return out;
}

QByteArray foldedField(const QByteArray& name, const QList<Piece>& pieces)
{
    return name + ": " + foldPieces(name.size(), pieces) + CrLf;
}

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// The address as it goes on the wire, or why it cannot. Plain SMTP carries
// 7-bit text only: a domain in another script has an ASCII form of its own,
// a local part has none unless the server speaks SMTPUTF8, which many do not.
std::optional<QString> wireAddress(const QString& address, QByteArray& wire)
{
    const qsizetype at = address.lastIndexOf(u'@');
    const QString local = at < 0 ? address : address.left(at);
    if (!isAscii(local))
        return QStringLiteral("its part before the \"@\" holds letters outside plain ASCII, and mail "
                              "servers take those only through an extension this program does not use. "
                              "Use an ASCII form of the address");
    QString domain = at < 0 ? QString() : address.sliced(at + 1);
    if (!isAscii(domain)) {
        domain = QString::fromLatin1(QUrl::toAce(domain, QUrl::AceTransitionalProcessing));
        if (domain.isEmpty())
            return QStringLiteral("its domain is not a valid international domain name");
    }
    wire = (at < 0 ? local : local + u'@' + domain).toLatin1();
    if (wire.size() > LongestAddress)
        return QStringLiteral("it is longer than the %1 characters mail servers take").arg(LongestAddress);
    return std::nullopt;
}

QByteArray hexEscape(uchar byte)
{
    static const char digits[] = "0123456789ABCDEF";
    return QByteArray("=") + digits[byte >> 4] + digits[byte & 0xF];
}

// One line of the body, without its line end, as quoted-printable lines
// joined by soft breaks.
void appendQuotedPrintableLine(QByteArray& out, QByteArrayView line)
{
    qsizetype lineLength = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const uchar byte = uchar(line[i]);
        const bool last = i + 1 == line.size();
        const bool blank = byte == ' ' || byte == '\t';
        // Blanks at a line end may be stripped in transit; so they are escaped.
        const bool escape =
            byte == '=' || byte > 0x7e || (isControlCharacter(byte) && byte != '\t') || (blank && last);
        QByteArray token = escape ? hexEscape(byte) : QByteArray(1, char(byte));
        if (lineLength + token.size() > QpTextLimit) {
            out += "=\r\n";
            lineLength = 0;
        }
        if (lineLength == 0 && byte == '.')
            token = hexEscape(byte);
        out += token;
        lineLength += token.size();
    }
}

} // namespace

QStringList splitAddressList(const QString& text)
{
    QStringList pieces;
    QString piece;
    bool quoted = false;
    bool bracketed = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted && c == u'\\' && i + 1 < text.size()) {
            piece += c;
            piece += text[++i];
            continue;
        }
        if (c == u'"' && !bracketed)
            quoted = !quoted;
        else if (c == u'<' && !quoted)
            bracketed = true;
        else if (c == u'>' && !quoted)
            bracketed = false;
        if ((c == u',' || c == u';') && !quoted && !bracketed) {
            if (!piece.trimmed().isEmpty())
                pieces.append(piece.trimmed());
            piece.clear();
            continue;
        }
        piece += c;
    }
    if (!piece.trimmed().isEmpty())
        pieces.append(piece.trimmed());
    return pieces;
}

std::optional<Mailbox> parseMailbox(const QString& piece)
{
    const QString text = piece.trimmed();
    Mailbox mailbox;
    // The address is in the last <...>; a "<" inside a quoted name is text.
    qsizetype open = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && quoted)
            ++i;
        else if (text[i] == u'"')
            quoted = !quoted;
        else if (text[i] == u'<' && !quoted)
            open = i;
    }
    if (open < 0) {
        mailbox.address = text;
    } else {
        const qsizetype close = text.indexOf(u'>', open);
        if (close < 0 || !text.sliced(close + 1).trimmed().isEmpty())
            return std::nullopt;
        mailbox.address = text.sliced(open + 1, close - open - 1).trimmed();
        QString name = text.left(open).trimmed();
        if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) {
            QString unquoted;
            for (qsizetype i = 1; i + 1 < name.size(); ++i) {
                if (name[i] == u'\\' && i + 2 < name.size())
                    ++i;
                unquoted += name[i];
            }
            name = unquoted;
        }
        mailbox.displayName = name;
    }
    if (!isUsableAddress(mailbox.address))
        return std::nullopt;
    return mailbox;
}

QByteArray rfc5322Date(const QDateTime& now)
{
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = now.date();
    const QTime time = now.time();
    const int offset = now.offsetFromUtc() / 60;
    const int magnitude = offset < 0 ? -offset : offset;
    return QString::asprintf("%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", days[date.dayOfWeek() - 1],
                             date.day(), months[date.month() - 1], date.year(), time.hour(), time.minute(),
                             time.second(), offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60)
        .toLatin1();
}

QByteArray newMessageId(const QString& senderAddress)
{
    QString domain = senderAddress.section(u'@', -1);
    if (!senderAddress.contains(u'@') || !isDomainName(domain)) {
        domain = QSysInfo::machineHostName();
        if (!isDomainName(domain))
            domain = QStringLiteral("localhost");
    }
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    const QByteArray unique = QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex();
    return '<' + unique + '@' + domain.toLatin1() + '>';
}

QByteArray encodeSubject(const QString& subject)
{
    QList<Piece> pieces;
    if (canGoPlain(subject)) {
        for (QStringView word : QStringView(subject).split(u' '))
            pieces.append({" ", word.toLatin1()});
    } else {
        for (const QByteArray& word : encodedWords(subject))
            pieces.append({" ", word});
    }
    return foldPieces(qsizetype(sizeof "Subject") - 1, pieces);
}

QByteArray encodeQuotedPrintable(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= utf8.size(); ++i) {
        const bool end = i == utf8.size();
        if (!end && utf8[i] != '\r' && utf8[i] != '\n')
            continue;
        appendQuotedPrintableLine(out, QByteArrayView(utf8).sliced(start, i - start));
        if (end)
            break;
        out += CrLf;
        // CR LF, a lone LF and a lone CR all end a line.
        if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (!out.endsWith(CrLf))
        out += CrLf;
    return out;
}

BuiltMail buildMail(const OutgoingMail& mail, const QDateTime& now)
{
    BuiltMail built;
    if (hasLineBreak(mail.from)) {
        built.refusal = QStringLiteral("The From box holds a line break; the sender must be a single line.");
        return built;
    }
    if (hasLineBreak(mail.to)) {
        built.refusal =
            QStringLiteral("The To box holds a line break; the recipients must be on a single line.");
        return built;
    }
    if (hasLineBreak(mail.subject)) {
        built.refusal = QStringLiteral("The subject holds a line break; the subject must be a single line.");
        return built;
    }

    std::optional<Mailbox> from;
    QByteArray fromAddress;
    if (!mail.from.trimmed().isEmpty()) {
        from = parseMailbox(mail.from);
        if (!from) {
            built.refusal =
                QStringLiteral("\"%1\" in the From box is not a usable e-mail address.").arg(mail.from);
            return built;
        }
        if (const auto why = wireAddress(from->address, fromAddress)) {
            built.refusal = QStringLiteral("The sender \"%1\" in the From box cannot be sent: %2.")
                                .arg(from->address, *why);
            return built;
        }
    }
    QList<Piece> toPieces;
    QList<QByteArray> recipients;
    for (const QString& piece : splitAddressList(mail.to)) {
        const std::optional<Mailbox> to = parseMailbox(piece);
        if (!to) {
            built.refusal = QStringLiteral("\"%1\" in the To box is not a usable e-mail address.").arg(piece);
            return built;
        }
        QByteArray address;
        if (const auto why = wireAddress(to->address, address)) {
            built.refusal = QStringLiteral("The recipient \"%1\" in the To box cannot be sent: %2.")
                                .arg(to->address, *why);
            return built;
        }
        toPieces += mailboxPieces(*to, address, ", ");
        recipients.append(address);
    }
    if (recipients.isEmpty()) {
        built.refusal = QStringLiteral("No recipient is given: type at least one address in the To box.");
        return built;
    }

    built.recipients = recipients;
    QByteArray& out = built.bytes;
    out += "Date: " + rfc5322Date(now) + CrLf;
    if (from) {
        built.envelopeFrom = fromAddress;
        const QList<Piece> sender = mailboxPieces(*from, fromAddress, {});
        out += foldedField("From", sender);
        if (mail.senderAndReplyTo) {
            out += foldedField("Sender", sender);
            out += foldedField("Reply-To", sender);
        }
    }
    out += foldedField("To", toPieces);
    out += "Subject: " + encodeSubject(mail.subject) + CrLf;
    out += "Message-ID: " + newMessageId(QString::fromLatin1(fromAddress)) + CrLf;
    out += "MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=UTF-8\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n"
           "\r\n";
    out += encodeQuotedPrintable(mail.body);
    return built;
}

} // namespace wardkeep
