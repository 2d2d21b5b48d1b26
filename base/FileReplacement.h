#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <variant>

#include <sys/stat.h>

namespace wardkeep {

// Puts new contents in place of a file at once: they go to a temporary file of
// our own beside it, reach the disk, and are renamed over it, so the file holds
// either its old contents or the new ones, whatever stops the program and
// however many writers share the folder. A path that is a symbolic link stays
// one: the file it finally leads to is replaced. The file keeps its
// permissions; a new one gets the usual ones for a new file.
class FileReplacement
{
public:
    // Where a replacement failed, for callers that number their steps.
    enum class Stage { Open, Write, Close };
    struct Failure
    {
        Stage stage;
        // The system's error; 0 when what stands at the path is not a regular
        // file (a device or a FIFO, which a rename would replace as readily).
        int error;

        // Why, in the words a message puts after "cannot be written:".
        QString reason() const;
    };

    // The random part of the temporary file's name; tests choose it, to find
    // a file already at the next one.
    using NameSource = std::function<QByteArray()>;

    // What a symbolic link at the path stands for: the user's own link to
    // where the file really lives, or, in a folder others may write, a link
    // someone planted to have us overwrite a file of theirs choosing.
    enum class Links { Follow, Replace };

    // The new file's status once it stands at the path.
    static std::variant<struct stat, Failure> replace(const QString& path, QByteArrayView bytes,
                                                      const NameSource& names = {},
                                                      Links links = Links::Follow);

    // The file a path finally names, through every link.
    static QByteArray followLinks(QByteArray path);
    static QByteArray directoryOf(const QByteArray& path);
};

} // namespace wardkeep
