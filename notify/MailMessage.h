#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace wardkeep {

// One address as the user typed it: "Name <addr>" or a bare "addr".
struct Mailbox
{
    QString displayName; // empty for a bare address
    QString address;
};

// The pieces of an address box. "," and ";" both separate (users type
// either); blanks around a piece are dropped and empty pieces skipped. A
// separator inside a quoted name or inside <...> does not split.
QStringList splitAddressList(const QString& text);

// Reads one piece of an address box, or nothing when it is not a usable
// address: unbalanced brackets, or an address with a blank, a control
// character or a bracket in it.
std::optional<Mailbox> parseMailbox(const QString& piece);

// What goes into one message; texts exactly as the window holds them.
struct OutgoingMail
{
    QString from;
    QString to; // one or more addresses, separated by "," or ";"
    QString subject;
    QString body;
    // Gmail wants the sending account named again in Sender and Reply-To.
    bool senderAndReplyTo = false;
};

struct BuiltMail
{
    QByteArray bytes;             // the whole Internet message, CRLF line ends, 7-bit
    QByteArray envelopeFrom;      // the bare sender address; empty gives the null sender
    QList<QByteArray> recipients; // bare addresses, every one from the To box
    // Why no message could be built; nothing else is set then.
    std::optional<QString> refusal;
};

// Builds the message and its envelope. Refuses a line break in the sender,
// a recipient or the subject (it would let the text write headers of its
// own), an unusable address, an address whose part before the "@" is not
// ASCII or that is longer than SMTP takes, and a To box without any address.
// A domain in another script goes out in its ASCII (punycode) form, a display
// name that is not ASCII as RFC 2047 encoded-words. The body goes out
// quoted-printable, so any text survives any relay.
BuiltMail buildMail(const OutgoingMail& mail, const QDateTime& now);

// "Tue, 03 Mar 2026 14:05:09 +0100": English names whatever the locale, the
// offset that now carries.
QByteArray rfc5322Date(const QDateTime& now);

// A new "<random@domain>"; the domain is the one of the sender address when
// that is a plain domain name, else this machine's name.
QByteArray newMessageId(const QString& senderAddress);

// The Subject field's value, folded for a header line: as typed when it is
// printable ASCII, else RFC 2047 encoded-words of whole UTF-8 characters.
QByteArray encodeSubject(const QString& subject);

// The body as quoted-printable: CRLF line ends, lines of at most 76
// characters, and a "." at the start of a line written as =2E, so no line of
// the body can end the DATA phase whatever the client does about dots.
QByteArray encodeQuotedPrintable(const QString& text);

} // namespace wardkeep
