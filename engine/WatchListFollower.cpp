/*
 * Turns notifications about the list's file and folders into one signal, bringing the watched
 * paths up to date before it goes out.
 */
#include "engine/WatchListFollower.h"

#include "engine/WatchListFile.h"

#include <QFileInfo>

namespace wardkeep {

WatchListFollower::WatchListFollower(QString directory, QObject* parent)
    : QObject(parent), m_directory(std::move(directory))
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &WatchListFollower::changed);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &WatchListFollower::changed);
    watch();
}

void WatchListFollower::watch()
{
    const QStringList wanted = watchListWatchPaths(m_directory);
    QStringList stale = m_watcher.files() + m_watcher.directories();
    QStringList missing;
    for (const QString& path : wanted) {
        // What removeOne leaves in stale is watched but no longer wanted; a path that does not
        // exist yet is skipped and left to its folder's watch.
        if (!stale.removeOne(path) && QFileInfo::exists(path))
            missing.append(path);
    }
    if (!stale.isEmpty())
        m_watcher.removePaths(stale);
    if (!missing.isEmpty())
        m_watcher.addPaths(missing);
}

void WatchListFollower::changed()
{
    watch();
    Q_EMIT mayHaveChanged();
}

} // namespace wardkeep
