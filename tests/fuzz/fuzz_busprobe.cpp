// The session bus probe against whatever listens on the bus's socket: the
// input is everything the other side says, the login's answers and then its
// messages, sent at once before it closes the connection.
//
// The probe must end as soon as the talk does, since nothing is left to wait
// for (so never with "did not answer in time"), and tell what it was sent in
// plain printable characters only. Its message reader is also fed the input
// straight, from where the messages would start, on copies of exactly the
// bytes it is given, so that a read past them is caught: it never finds a
// message longer than its bytes or shorter than a header, and it asks for more
// on every shorter piece of a message it finds whole, as a socket may deliver
// a message in pieces.

#include "desktop/SessionBusProbe.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace wardkeep;

// Well within what a socket takes before its other end reads, so the whole
// input is there before the probe starts.
constexpr std::size_t MaxInput = 64 * 1024;
// Far beyond the time the probe takes over bytes that are all there already.
constexpr auto Deadline = std::chrono::seconds(10);

[[noreturn]] void fail(const char* what, const QByteArray& input)
{
    std::fprintf(stderr, "%s\ninput: %s\n", what, input.toHex(' ').constData());
    std::abort();
}

// A copy of exactly these bytes on the heap, so that a read past them is
// AddressSanitizer's to see.
std::unique_ptr<char[]> exactCopy(QByteArrayView bytes)
{
    auto copy = std::make_unique<char[]>(std::size_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return copy;
}

void checkMessages(QByteArrayView stream, const QByteArray& input)
{
    while (!stream.isEmpty()) {
        const std::unique_ptr<char[]> copy = exactCopy(stream);
        const QByteArrayView bytes(copy.get(), stream.size());
        BusMessageHeader header;
        if (parseBusMessage(bytes, &header) != BusParse::Complete)
            return;
        if (header.size < 16 || header.size > bytes.size())
            fail("a message said to be whole does not lie within the bytes", input);
        for (qsizetype piece = 0; piece < header.size; ++piece) {
            BusMessageHeader partial;
            if (parseBusMessage(bytes.first(piece), &partial) != BusParse::NeedMore)
                fail("a piece of a whole message was not taken for a message still coming", input);
        }
        stream = stream.sliced(header.size);
    }
}

void checkTalk(const QByteArray& input)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        std::abort();
    const int probe = ends[0];
    const int bus = ends[1];
    if (::fcntl(probe, F_SETFL, ::fcntl(probe, F_GETFL) | O_NONBLOCK) != 0)
        std::abort();
    qsizetype written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(bus, input.constData() + written, std::size_t(input.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::abort();
        written += n;
    }
    ::shutdown(bus, SHUT_WR);

    const BusCheck check = talkToBus(probe, std::chrono::steady_clock::now() + Deadline);
    ::close(bus);
    if (check.answer == BusAnswer::Silent)
        fail("the probe waited on a connection that had ended", input);
    if (check.answer != BusAnswer::Answers && check.answer != BusAnswer::Broken)
        fail("a connected bus was taken for none", input);
    if ((check.answer == BusAnswer::Answers) != check.detail.isEmpty())
        fail("a detail without a fault, or a fault without one", input);
    for (const QChar c : check.detail) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            fail("the detail carries a character that is not plain", input);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > MaxInput)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    // The messages start after the login's two lines; an input may also be
    // messages alone.
    checkMessages(input, input);
    const qsizetype first = input.indexOf("\r\n");
    const qsizetype second = first < 0 ? -1 : input.indexOf("\r\n", first + 2);
    if (second >= 0)
        checkMessages(QByteArrayView(input).sliced(second + 2), input);

    checkTalk(input);
    return 0;
}
