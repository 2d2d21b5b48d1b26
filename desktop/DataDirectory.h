#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wardkeep {

// Where Data.txt lives, and why it cannot be kept there when that is so.
struct WatchListLocation
{
    QString directory;
    // Set when the directory is missing and could not be created: names the
    // folder and the system's reason, ready to be shown to the user.
    std::optional<QString> problem;
};

// True for the program directory an install puts in place (<prefix>/lib/wardkeep):
// the package manager owns it, so nothing of the user's may be written there.
bool isInstalledProgramDirectory(const QString& programDirectory);

// Beside the programs when their directory may be written and is not an
// installed one (the build tree, a portable copy); otherwise, for every user
// including root, in "$XDG_DATA_HOME/wardkeep" (by default
// ~/.local/share/wardkeep), which is created when missing.
WatchListLocation watchListDirectory(const QString& programDirectory);

// Creates the directory and any missing parent, private to the user as the XDG
// base directories are. Returns errno of the step that failed, 0 when the
// directory is there (or a link to one: callers that must not follow links
// look for themselves).
int makePrivatePath(const QByteArray& path);

// Our folder under the user's state folder, "$XDG_STATE_HOME/wardkeep" (by
// default ~/.local/state/wardkeep), as bytes; empty when neither that nor
// $HOME is an absolute path. Nothing is created.
QByteArray stateDirectory();

} // namespace wardkeep
