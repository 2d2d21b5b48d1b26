// Data.txt's reader and writer: whatever bytes a list file holds, the entries
// read from it are written and read back the same, and a second write gives
// the same bytes. The input is also taken as the text of entries typed into
// the window (UTF-16, split at NUL), which must survive a write and a read.

#include "engine/WatchListFile.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what, const QStringList& entries)
{
    std::fprintf(stderr, "%s\n", what);
    for (const QString& entry : entries)
        std::fprintf(stderr, "  [%s]\n", entry.toUtf8().constData());
    std::abort();
}

// The file has always been trimmed of blanks as a whole, so the first entry
// comes back without its leading blanks; nothing else may change.
QStringList afterTrim(QStringList entries)
{
    if (!entries.isEmpty()) {
        QString& first = entries.first();
        qsizetype blanks = 0;
        while (blanks < first.size() && first.at(blanks) == u' ')
            ++blanks;
        first.remove(0, blanks);
    }
    return entries;
}

bool blank(const QString& entry)
{
    for (const QChar c : entry) {
        if (c != u' ')
            return false;
    }
    return true;
}

void roundTrip(const QStringList& entries, const char* from)
{
    const QByteArray written = wardkeep::watchListFileBytes(entries);
    const QStringList read = wardkeep::parseWatchListBytes(written);
    if (read != afterTrim(entries))
        fail(from, entries);
    if (wardkeep::watchListFileBytes(read) != written)
        fail("a second write gives other bytes", entries);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    const QStringList fromFile = wardkeep::parseWatchListBytes(bytes);
    for (const QString& entry : fromFile) {
        if (entry.contains(u'\n') || blank(entry))
            fail("an entry holding a line end, or blank", fromFile);
    }
    roundTrip(fromFile, "entries read from a file do not read back the same");

    // Entries as the window lets them in: no line breaks, something besides
    // blanks, and whole UTF-16 (a lone surrogate cannot be typed or pasted).
    QStringList typed;
    // The copy in bytes is aligned for char16_t; the fuzzer's data need not be.
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), qsizetype(size / 2));
    for (const QString& entry : text.split(QChar(u'\0'))) {
        if (entry.contains(u'\r') || entry.contains(u'\n') || blank(entry) || !entry.isValidUtf16())
            continue;
        typed.append(entry);
    }
    roundTrip(typed, "typed entries do not read back the same");
    return 0;
}
