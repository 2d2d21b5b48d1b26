#include "desktop/HistoryLog.h"

#include "desktop/HistoryRecord.h"

#include "base/Clock.h"
#include "base/PrivateFolder.h"
#include "base/SystemError.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wardkeep {

HistoryLog::HistoryLog(const QString& path, const Clock& clock, qint64 bound, QObject* parent)
    : QObject(parent), m_clock(clock), m_file(path.isEmpty() ? HistoryFileWriter::defaultPath() : path, bound)
{
}

void HistoryLog::record(Priority priority, const QString& text)
{
    const HistoryRecord record(m_clock.now(), text);
    if (const std::optional<QString> problem = m_file.append(record.line()); problem && !m_problemTold) {
        // Once: an alert is no time for a box about the history, and a
        // folder that cannot be written now will not be at the next record.
        m_problemTold = true;
        std::fprintf(stderr, "sentrel: the history file is not kept, only the system log: %s\n",
                     qPrintable(*problem));
    }
    m_syslog.write(priority, record.text());
    Q_EMIT recorded();
}

namespace {

// How much is read backwards at a time, and how many lines a view is given
// at a time: a window's height many times over.
constexpr qint64 BlockSize = 64 * 1024;
constexpr int LinesPerFetch = 1000;

// Only a regular file is read: a FIFO or a device in its place would hold
// the window.
int openToRead(const QString& path, QString& problem)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT)
            problem = errnoText(errno);
        return -1;
    }
    struct stat info
    {
    };
    // Another user's file shows their records as ours.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        problem = QStringLiteral("it is not a regular file of ours");
        ::close(fd);
        return -1;
    }
    return fd;
}

qint64 sizeOf(int fd)
{
    struct stat info
    {
    };
    return ::fstat(fd, &info) == 0 ? qint64(info.st_size) : 0;
}

} // namespace

HistoryPages::HistoryPages(QObject* parent) : QAbstractListModel(parent), m_texts(4096) {}

HistoryPages::~HistoryPages()
{
    close();
}

void HistoryPages::close()
{
    for (const Source& source : std::as_const(m_sources))
        ::close(source.fd);
    m_sources.clear();
}

void HistoryPages::reload(const QString& path)
{
    beginResetModel();
    close();
    m_lines.clear();
    m_notes.clear();
    m_texts.clear();
    const QByteArray folder =
        QFile::encodeName(path).left(qMax<qsizetype>(0, QFile::encodeName(path).lastIndexOf('/')));
    if (const std::optional<QString> problem =
            folder.isEmpty() ? std::nullopt : foreignFolderProblem(folder)) {
        // Not ours, or anyone's to swap: nothing in it is shown as our history.
        if (QFile::exists(QFile::decodeName(folder)))
            m_notes.append(*problem);
        endResetModel();
        return;
    }
    m_newerOpen = false;
    for (const QString& file : {path, HistoryFileWriter::rotatedPath(path)}) {
        QString problem;
        const int fd = openToRead(file, problem);
        if (fd >= 0) {
            m_newerOpen = m_newerOpen || (file == path && m_sources.isEmpty());
            m_sources.append({fd, sizeOf(fd)});
        } else if (!problem.isEmpty())
            m_notes.append(QStringLiteral("%1 cannot be read: %2").arg(file, problem));
    }
    // A last line without its LF is a record cut short (the writer killed
    // in the middle of it): never shown. The search starts after the last LF.
    for (qsizetype i = 0; i < m_sources.size(); ++i) {
        Source& source = m_sources[i];
        qint64 end = source.end;
        QByteArray block(BlockSize, Qt::Uninitialized);
        while (end > 0) {
            const qint64 from = qMax<qint64>(0, end - BlockSize);
            const ssize_t got = ::pread(source.fd, block.data(), size_t(end - from), from);
            if (got <= 0) {
                end = 0;
                break;
            }
            const qsizetype at = QByteArrayView(block.constData(), got).lastIndexOf('\n');
            if (at >= 0) {
                end = from + at + 1;
                break;
            }
            end = from;
        }
        source.end = end;
        if (i == 0 && m_newerOpen)
            m_newerTop = end;
    }
    find(LinesPerFetch);
    endResetModel();
}

std::optional<int> HistoryPages::takeNewer(const QString& path)
{
    const auto reloaded = [&]() -> std::optional<int> {
        reload(path);
        return std::nullopt;
    };
    if (!m_newerOpen || !m_notes.isEmpty())
        return reloaded();
    // Still the file that was opened: the writer turns it over by renaming,
    // and anything else that put a new file there is read afresh too.
    struct stat opened
    {
    };
    struct stat named
    {
    };
    if (::fstat(m_sources.first().fd, &opened) != 0 ||
        ::stat(QFile::encodeName(path).constData(), &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino)
        return reloaded();
    const qint64 size = sizeOf(m_sources.first().fd);
    if (size < m_newerTop)
        return reloaded();
    // More than a few blocks came at once: reading it all afresh costs no more.
    if (size - m_newerTop > 4 * BlockSize)
        return reloaded();
    QByteArray added(size - m_newerTop, Qt::Uninitialized);
    const ssize_t got = ::pread(m_sources.first().fd, added.data(), size_t(added.size()), m_newerTop);
    if (got < 0)
        return reloaded();
    added.truncate(got);
    // As at opening, a last line without its LF is still being written (or
    // was cut short): it waits for its end.
    QList<Line> fresh;
    qint64 start = m_newerTop;
    for (qsizetype at = added.indexOf('\n'); at >= 0; at = added.indexOf('\n', at + 1)) {
        const qint64 end = m_newerTop + at;
        fresh.prepend({0, start, end - start});
        start = end + 1;
    }
    if (fresh.isEmpty())
        return 0;
    m_newerTop = start;
    beginInsertRows(QModelIndex(), 0, int(fresh.size()) - 1);
    m_lines = fresh + m_lines;
    // The cache is kept by row, and every row has moved down.
    m_texts.clear();
    endInsertRows();
    return int(fresh.size());
}

void HistoryPages::find(int count)
{
    QByteArray block(BlockSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < m_sources.size() && count > 0; ++i) {
        Source& source = m_sources[i];
        // source.end is just past an LF (or 0): the line before it ends there.
        while (source.end > 0 && count > 0) {
            const qint64 lineEnd = source.end - 1;
            qint64 searchEnd = lineEnd;
            qint64 start = -1;
            while (start < 0) {
                if (searchEnd == 0) {
                    start = 0;
                    break;
                }
                const qint64 from = qMax<qint64>(0, searchEnd - BlockSize);
                const ssize_t got = ::pread(source.fd, block.data(), size_t(searchEnd - from), from);
                if (got <= 0) {
                    start = 0;
                    break;
                }
                const qsizetype at = QByteArrayView(block.constData(), got).lastIndexOf('\n');
                if (at >= 0)
                    start = from + at + 1;
                else
                    searchEnd = from;
            }
            m_lines.append({int(i), start, lineEnd - start});
            source.end = start;
            --count;
        }
    }
}

int HistoryPages::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size() + m_notes.size());
}

QVariant HistoryPages::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    const int row = index.row();
    if (row >= m_lines.size())
        return m_notes.at(row - m_lines.size());
    if (const QString* cached = m_texts.object(row))
        return *cached;
    const Line& line = m_lines.at(row);
    QByteArray bytes(line.length, Qt::Uninitialized);
    const ssize_t got = ::pread(m_sources.at(line.source).fd, bytes.data(), size_t(line.length), line.start);
    bytes.truncate(qMax<ssize_t>(0, got));
    auto* text = new QString(QString::fromUtf8(bytes));
    const QString shown = *text;
    m_texts.insert(row, text);
    return shown;
}

bool HistoryPages::canFetchMore(const QModelIndex& parent) const
{
    if (parent.isValid())
        return false;
    for (const Source& source : m_sources) {
        if (source.end > 0)
            return true;
    }
    return false;
}

void HistoryPages::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid())
        return;
    // Found first, then told: the rows go in before the notes at the end.
    const int before = int(m_lines.size());
    find(LinesPerFetch);
    const int added = int(m_lines.size()) - before;
    if (added <= 0)
        return;
    QList<Line> fresh = m_lines.mid(before);
    m_lines.resize(before);
    beginInsertRows(QModelIndex(), before, before + added - 1);
    m_lines += fresh;
    endInsertRows();
}

} // namespace wardkeep
