#include "engine/WatchListFile.h"

#include "base/FileReplacement.h"
#include "base/RegularFileReader.h"
#include "base/SystemError.h"

#include "engine/WatchEntry.h"
#include "engine/WatchList.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStringDecoder>
#include <QTimer>

#include <cerrno>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <variant>

namespace wardkeep {

namespace {

// Step numbers the user sees in the error report; the gaps are deliberate,
// they match the numbers the program has always reported.
constexpr int StepOpen = 13;
constexpr int StepWrite = 14;
constexpr int StepClose = 15;

// Windows-1252 differs from Latin-1 only in 0x80-0x9F. The five bytes it
// leaves undefined map to the same code points, as Windows itself decodes
// them, so every byte reads as some character and none is lost.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString fromWindows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = (byte >= 0x80 && byte < 0xA0) ? QChar(Cp1252High[byte - 0x80]) : QChar(byte);
    }
    return text;
}

QString decodeLine(QByteArrayView bytes)
{
    // Plain ASCII, what nearly every line is, reads the same in UTF-8 and in
    // Windows-1252; telling so is a quick loop where the decoder is not.
    const bool ascii =
        std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return QString::fromLatin1(bytes);
    // Stateless: a sequence cut short at the end of the line is an error, not
    // bytes held back for a next call that never comes. A byte order mark is
    // kept as a character, so writing the entry back gives the same bytes.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return fromWindows1252(bytes);
}

QString unreadableMessage(const QString& path, const QString& reason)
{
    return QStringLiteral("The watch list %1 cannot be read: %2. Wardkeep goes on with an empty list and "
                          "leaves the file as it is: changes cannot be saved until the file can be read "
                          "and Wardkeep is started again.")
        .arg(path, reason);
}

QString tooManyEntriesMessage(const QString& path, qsizetype count)
{
    return QStringLiteral("The watch list %1 holds %2 entries; only the first %3 were loaded. Changes "
                          "cannot be saved, so that the file keeps all %2 entries: shorten the file "
                          "itself and start Wardkeep again to edit the list here.")
        .arg(path)
        .arg(count)
        .arg(WatchList::MaxEntries);
}

// A list that was read whole before goes on being watched as it was: the user
// relies on its entries, and the part of a changed file that could be read may
// be nothing at all.
QString unreadableWhenChangedMessage(const QString& path, const QString& reason)
{
    return QStringLiteral("The watch list %1 was changed and cannot be read now: %2. Wardkeep goes on "
                          "watching the list as it was and leaves the file as it is: changes cannot be "
                          "saved until the file can be read and Wardkeep is started again.")
        .arg(path, reason);
}

QString tooManyEntriesWhenChangedMessage(const QString& path, qsizetype count)
{
    return QStringLiteral("The watch list %1 was changed and now holds %2 entries, more than the %3 Wardkeep "
                          "can load. Wardkeep goes on watching the list as it was, and changes cannot be "
                          "saved, so that the file keeps all %2 entries: shorten the file itself and start "
                          "Wardkeep again to edit the list here.")
        .arg(path)
        .arg(count)
        .arg(WatchList::MaxEntries);
}

} // namespace

QString watchListPath(const QString& directory)
{
    return QDir(directory).filePath(QString::fromLatin1(WatchListFileName));
}

QByteArray watchListFileBytes(const QStringList& entries)
{
    QString text;
    for (const QString& entry : entries) {
        text += entry;
        text += u"\r\n";
    }
    text += u"\r\n";
    QByteArray bytes = trimSpaces(text).toUtf8();
    bytes += "\r\n";
    return bytes;
}

QStringList parseWatchListBytes(const QByteArray& bytes)
{
    QStringList entries;
    // One allocation for a long list's entries, rather than a doubling series
    // of them, each copied into the next and each new page faulted in; no
    // more than a list can hold, whatever a file of blank lines would ask.
    entries.reserve(
        std::min<qsizetype>(std::count(bytes.cbegin(), bytes.cend(), '\n') + 1, WatchList::MaxEntries + 1));
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        const qsizetype next = end < 0 ? bytes.size() : end + 1;
        if (end < 0)
            end = bytes.size();
        else if (end > start && bytes[end - 1] == '\r')
            --end;
        const QString line = decodeLine(QByteArrayView(bytes).sliced(start, end - start));
        if (hasNonSpace(line))
            entries.append(line);
        start = next;
    }
    return entries;
}

std::optional<FileIdentity> fileIdentity(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return FileIdentity::of(st);
    // A link to a list not there yet is no file either.
    if (errno == ENOENT || errno == ENOTDIR)
        return std::nullopt;
    return FileIdentity{};
}

WatchListRead readWatchListFile(const QString& directory)
{
    const QString path = watchListPath(directory);
    const RegularFileReader::Result read = RegularFileReader::read(path, MaxWatchListFileSize);
    switch (read.status) {
    case RegularFileReader::Status::Absent:
        // A missing file (or a link to a list not there yet) is the first start.
        return {};
    case RegularFileReader::Status::Refused:
        return {{{}, unreadableMessage(path, read.reason)},
                read.identity,
                unreadableWhenChangedMessage(path, read.reason)};
    case RegularFileReader::Status::Read:
        break;
    }
    WatchListRead result{{parseWatchListBytes(read.bytes), std::nullopt}, read.identity, std::nullopt};
    WatchListLoad& load = result.load;
    if (load.entries.size() > WatchList::MaxEntries) {
        load.problem = tooManyEntriesMessage(path, load.entries.size());
        result.problemWhenChanged = tooManyEntriesWhenChangedMessage(path, load.entries.size());
        load.entries.resize(WatchList::MaxEntries);
    }
    return result;
}

WatchListLoad loadWatchListFile(const QString& directory)
{
    return readWatchListFile(directory).load;
}

QStringList watchListWatchPaths(const QString& directory)
{
    const QByteArray path = QFile::encodeName(watchListPath(directory));
    const QByteArray target = FileReplacement::followLinks(path);
    QStringList paths;
    for (const QByteArray& each :
         {path, FileReplacement::directoryOf(path), target, FileReplacement::directoryOf(target)}) {
        const QString name = QFile::decodeName(each);
        if (!paths.contains(name))
            paths.append(name);
    }
    return paths;
}

WatchListWriter::WatchListWriter(QString directory, Wait wait)
    : m_directory(std::move(directory)), m_wait(std::move(wait))
{
}

WatchListWriter::Wait WatchListWriter::eventLoopWait(std::chrono::milliseconds duration)
{
    return [duration] {
        QEventLoop loop;
        QTimer::singleShot(duration, &loop, &QEventLoop::quit);
        loop.exec();
    };
}

std::optional<Failure> WatchListWriter::write(const QStringList& entries)
{
    const QByteArray bytes = watchListFileBytes(entries);
    if (!pause())
        return std::nullopt;
    auto locked = lock();
    if (const Failure* failure = std::get_if<Failure>(&locked))
        return *failure;
    auto replaced = replace(bytes);
    if (const Failure* failure = std::get_if<Failure>(&replaced))
        return *failure;
    return std::nullopt;
}

bool WatchListWriter::pause()
{
    const quint64 generation = ++m_generation;
    if (m_wait)
        m_wait();
    // A write that started during our wait ran inside it and has already put
    // the newer list in place; writing ours now would bring back an old list.
    return generation == m_generation;
}

std::variant<std::unique_ptr<DirectoryLock>, Failure> WatchListWriter::lock() const
{
    // The folder the list really lives in: two programs may reach it through
    // different links.
    const QByteArray target = FileReplacement::followLinks(QFile::encodeName(path()));
    auto held = std::make_unique<DirectoryLock>(FileReplacement::directoryOf(target));
    // Only another copy of ours can hold it, for one read and one write: the
    // wait is short, and the window goes on answering all through it.
    const auto deadline = std::chrono::steady_clock::now() + m_lockTimeout;
    while (held->busy() && std::chrono::steady_clock::now() < deadline) {
        if (QCoreApplication::instance()) {
            QEventLoop loop;
            QTimer::singleShot(std::chrono::milliseconds(5), &loop, &QEventLoop::quit);
            loop.exec();
        } else {
            // A program without an event loop (a command-line writer) may wait.
            ::poll(nullptr, 0, 5);
        }
        held->tryAgain();
    }
    if (!held->held())
        return Failure{held->failure(), path(), StepOpen};
    return held;
}

std::variant<FileIdentity, Failure> WatchListWriter::replace(const QByteArray& bytes)
{
    const QString shownPath = path();
    const auto replaced = FileReplacement::replace(shownPath, bytes, m_names);
    if (const auto* failure = std::get_if<FileReplacement::Failure>(&replaced)) {
        const int step = failure->stage == FileReplacement::Stage::Open    ? StepOpen
                         : failure->stage == FileReplacement::Stage::Write ? StepWrite
                                                                           : StepClose;
        return Failure{failure->error ? errnoText(failure->error)
                                      : QStringLiteral("It is not a regular file"),
                       shownPath, step};
    }
    return FileIdentity::of(std::get<struct stat>(replaced));
}

} // namespace wardkeep
