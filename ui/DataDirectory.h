#pragma once

#include <QString>

namespace wardkeep {

// Where Data.txt lives: beside the programs when their directory may be
// written (the build tree, a portable copy), otherwise, as for an installed
// program, in "$XDG_DATA_HOME/wardkeep" (by default ~/.local/share/wardkeep),
// which is created when missing.
QString watchListDirectory(const QString& programDirectory);

} // namespace wardkeep
