#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

namespace wardkeep {

// Tells when Data.txt in a folder may have changed: written in place, replaced
// by a rename, deleted or made anew, directly or through the link Data.txt is.
// It only says "look again"; WatchListSync::follow() tells whether it did.
class WatchListFollower : public QObject
{
    Q_OBJECT

public:
    explicit WatchListFollower(QString directory, QObject* parent = nullptr);

Q_SIGNALS:
    void mayHaveChanged();

private:
    // A file replaced by a rename is no longer watched (its inode is gone),
    // and a link may now lead elsewhere: the paths are watched afresh at each
    // change.
    void watch();
    void changed();

    QString m_directory;
    QFileSystemWatcher m_watcher;
};

} // namespace wardkeep
