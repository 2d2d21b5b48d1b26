#pragma once

#include "desktop/HistoryFileWriter.h"
#include "desktop/HistorySyslog.h"

#include <QAbstractListModel>
#include <QCache>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace wardkeep {

class Clock;

// The history of what Wardkeep told and what failed while telling it: each
// record goes to the history file and to the system log. A file that cannot
// be written never stops the program: it is said once on standard error.
class HistoryLog : public QObject
{
    Q_OBJECT

public:
    using Priority = HistorySyslog::Priority;

    // path: the history file, empty for the user's own.
    HistoryLog(const QString& path, const Clock& clock, qint64 bound = HistoryFileWriter::DefaultBound,
               QObject* parent = nullptr);

    void record(Priority priority, const QString& text);

    QString filePath() const { return m_file.path(); }

Q_SIGNALS:
    // A record was added (to the file, when it could be written).
    void recorded();

private:
    const Clock& m_clock;
    HistoryFileWriter m_file;
    HistorySyslog m_syslog;
    bool m_problemTold = false;
};

// The records of a history file and its turned-over older one, newest first,
// as a list model that never holds them all: it reads the files backwards in
// blocks, keeps where each line it found starts, and reads a line's text when
// a view asks for it. More is found as the view scrolls down (fetchMore), so
// opening it costs one block whatever the files hold. The files are opened
// once, at reload(): a turnover meanwhile changes nothing shown until the next.
class HistoryPages : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit HistoryPages(QObject* parent = nullptr);
    ~HistoryPages() override;

    // Opens path and its older file afresh, and finds the newest records.
    void reload(const QString& path);
    // Brings in the records added to path since it was opened, above the
    // rows already there, so a view keeps the rows it shows and selects.
    // Reloads instead when path is no longer the file that was opened (it
    // was turned over or replaced) or has shrunk. Returns how many rows went
    // in on top, or nothing after a reload.
    std::optional<int> takeNewer(const QString& path);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    struct Source
    {
        int fd = -1;
        // Where the part not yet searched ends: lines start before it.
        qint64 end = 0;
    };
    struct Line
    {
        int source;
        qint64 start;
        qint64 length;
    };

    void close();
    // Finds up to count more lines, newest first, without telling the view.
    void find(int count);

    // The newer file first, then the older.
    QList<Source> m_sources;
    // Whether the first source is the newer file, and where its last line
    // found so far ends: newer records start there.
    bool m_newerOpen = false;
    qint64 m_newerTop = 0;
    QList<Line> m_lines;
    // Said in place of a file that may not be shown.
    QStringList m_notes;
    mutable QCache<int, QString> m_texts;
};

} // namespace wardkeep
