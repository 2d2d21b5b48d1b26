#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wardkeep {

// Creates the directory and any missing parent, private to the user as the XDG
// base directories are. Returns errno of the step that failed, 0 when the
// directory is there (or a link to one: callers that must not follow links
// look for themselves).
int makePrivatePath(const QByteArray& path);

// Our folder under the user's state folder, "$XDG_STATE_HOME/wardkeep" (by
// default ~/.local/state/wardkeep), as bytes; empty when neither that nor
// $HOME is an absolute path. Nothing is created.
QByteArray stateDirectory();

// Why a folder is no place for files of ours, or nothing when it is one: a
// folder, not a link to one, of ours, in which nobody else may write (whoever
// may write there may swap our file for one of theirs).
std::optional<QString> foreignFolderProblem(const QByteArray& folder);

// A folder fit for our locks and records: $XDG_RUNTIME_DIR when that is a
// folder of ours that only we may enter, else the state folder, made as
// needed and checked as above. Qt's own fallback for a missing runtime folder,
// /tmp/runtime-$USER, is a name anyone can take first.
struct PrivatePlace
{
    // Empty when no fit folder was found.
    QByteArray folder;
    std::optional<QString> problem;
};
PrivatePlace privateRuntimeOrStateFolder();

// Opens (creating it 0600) a file of ours in a folder that passed the checks
// above: never through a link, never a FIFO or a device, never a file of
// another user's; one of ours others may read or write is made private first.
// Returns the descriptor, or -1 with the reason in problem.
int openPrivateFile(const QByteArray& path, int flags, QString& problem);

} // namespace wardkeep
