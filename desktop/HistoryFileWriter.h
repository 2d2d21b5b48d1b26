#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace wardkeep {

// Appends whole lines to the history file, so that whatever stops the program
// never leaves half a line for the next one to follow: each line goes out in
// one write(2) to a file opened for appending, and a last line that a kill or
// a full disk cut short is taken away before the next one is written. The
// file is kept near its bound: the write that would pass it first renames the
// file to "<name>.1", in place of the one before, under the lock file
// "<name>.lock", so two writers never turn it over twice. Only a regular file
// of ours, in a folder of ours nobody else may write, is written.
class HistoryFileWriter
{
public:
    static constexpr qint64 DefaultBound = 1024 * 1024;

    // bound: how large the file may grow before it is turned over; tests
    // choose a small one.
    explicit HistoryFileWriter(QString path, qint64 bound = DefaultBound);

    // $XDG_STATE_HOME/wardkeep/history.log, by default under ~/.local/state;
    // empty when neither that nor $HOME is a full path.
    static QString defaultPath();
    static QString rotatedPath(const QString& path) { return path + QStringLiteral(".1"); }

    QString path() const { return m_path; }

    // Appends one line, LF included. Returns why it could not, or why the
    // file could not be kept within its bound (the line is written all the
    // same then). The folder is made, private to the user, when missing.
    std::optional<QString> append(QByteArrayView line);

private:
    QString m_path;
    qint64 m_bound;
};

} // namespace wardkeep
