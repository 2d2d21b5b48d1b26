#include "desktop/HistoryRecord.h"

#include "base/TextCleaning.h"

namespace wardkeep {

HistoryRecord::HistoryRecord(const QDateTime& when, const QString& text)
    : m_time(isoTime(when)), m_text(oneLine(text))
{
}

QString HistoryRecord::oneLine(const QString& text)
{
    return withoutControlCharacters(text, ControlShown::BlankForBreaks);
}

QString HistoryRecord::isoTime(const QDateTime& when)
{
    // Qt::ISODate leaves the offset out of a local time; without it an hour
    // around the change from summer time could be read two ways.
    const int offset = when.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray HistoryRecord::line() const
{
    return (m_time + u' ' + m_text).toUtf8() + '\n';
}

QStringList HistoryRecord::completeLines(const QByteArray& bytes)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype end = bytes.indexOf('\n'); end >= 0; end = bytes.indexOf('\n', start)) {
        lines.append(QString::fromUtf8(bytes.sliced(start, end - start)));
        start = end + 1;
    }
    return lines;
}

} // namespace wardkeep
