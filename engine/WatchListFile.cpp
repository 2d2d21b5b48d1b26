#include "WatchListFile.h"

#include "WatchEntry.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace wardkeep {

namespace {

// Step numbers the user sees in the error report; the gaps are deliberate,
// they match the numbers the program has always reported.
constexpr int StepOpen = 13;
constexpr int StepWrite = 14;
constexpr int StepClose = 15;

const QByteArray CrLf = QByteArrayLiteral("\r\n");

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes a finished rename survive a power cut; a failure here changes nothing
// about what the file holds, so it is not reported.
void syncDirectory(const QString& directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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
    QByteArray bytes = trimSpaces(text).toString().toLocal8Bit();
    bytes += CrLf;
    return bytes;
}

QStringList readWatchListFile(const QString& directory)
{
    QFile file(watchListPath(directory));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromLocal8Bit(file.readAll());
    file.close();

    QStringList entries;
    const QList<QStringView> pieces = QStringView(text).split(u"\r\n");
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        if (hasNonSpace(pieces[i]))
            entries.append(pieces[i].toString());
    }
    return entries;
}

WatchListWriter::WatchListWriter(QString directory, Wait wait)
    : m_directory(std::move(directory)), m_wait(std::move(wait))
{
}

QString WatchListWriter::temporaryPath() const
{
    return path() + QStringLiteral(".tmp");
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
    const quint64 generation = ++m_generation;
    const QByteArray bytes = watchListFileBytes(entries);
    if (m_wait)
        m_wait();
    // A write that started during our wait ran inside it and has already put
    // the newer list in place; writing ours now would bring back an old list.
    if (generation != m_generation)
        return std::nullopt;
    return replaceFile(bytes);
}

std::optional<Failure> WatchListWriter::replaceFile(const QByteArray& bytes)
{
    const QString target = path();
    const QString temporary = temporaryPath();
    const auto fail = [&](int step, const QString& description) {
        QFile::remove(temporary);
        return Failure{description, target, step};
    };

    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Failure{file.errorString(), target, StepOpen};
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString why = file.errorString();
        file.close();
        return fail(StepWrite, why);
    }
    if (::fsync(file.handle()) != 0) {
        const QString why = errnoText(errno);
        file.close();
        return fail(StepClose, why);
    }
    file.close();
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0)
        return fail(StepClose, errnoText(errno));
    syncDirectory(m_directory);
    return std::nullopt;
}

} // namespace wardkeep
