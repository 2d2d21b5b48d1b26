#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace wardkeep {

// One line of the history file: the local time in ISO 8601 with its offset
// from UTC, a blank, and what happened. Text from outside (a process name, a
// command line, a server's reply, the player's line) may hold line breaks;
// a record never does, so no text can forge a line of its own.
class HistoryRecord
{
public:
    HistoryRecord(const QDateTime& when, const QString& text);

    // The record's text as one line: CR, LF, tabs and the Unicode line and
    // paragraph separators become blanks, every other control character
    // (base/TextCleaning.h: bidirectional overrides among them) U+FFFD.
    static QString oneLine(const QString& text);
    // 2026-12-18T09:14:03+01:00, in the time's own zone.
    static QString isoTime(const QDateTime& when);

    QString text() const { return m_text; }
    // The line as written, in UTF-8 with its LF.
    QByteArray line() const;

    // The whole lines of a history file's bytes, oldest first and without
    // their LF. A last line without its LF is a record whose write was cut
    // short (the program killed in the middle of it, a full disk): it is left out.
    static QStringList completeLines(const QByteArray& bytes);

private:
    QString m_time;
    QString m_text;
};

} // namespace wardkeep
