#pragma once

// makePrivatePath() and stateDirectory() live with the other private-folder checks.
#include "base/PrivateFolder.h"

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

} // namespace wardkeep
