#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace wardkeep {

// Puts new contents in place of a file at once: they go to a temporary file of
// our own beside it, reach the disk, and are renamed over it, so the file holds
// either its old contents or the new ones whatever stops the program. A path
// that is a symbolic link stays one: the file it leads to is replaced. The
// file keeps its permissions; a new one gets the usual ones.
class FileReplacer
{
public:
    // Nothing when the file holds bytes now; otherwise why not, worded for the user.
    static std::optional<QString> replace(const QString& path, QByteArrayView bytes);
};

} // namespace wardkeep
