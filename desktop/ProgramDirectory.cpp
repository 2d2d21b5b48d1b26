/*
 * Turns the link to the running program into its folder, working on raw bytes until the last step,
 * where the name must survive decoding and encoding unchanged. Every way out but the last goes
 * through failure(), which leaves the path empty.
 */
#include "desktop/ProgramDirectory.h"

#include "base/SystemError.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>

#include <unistd.h>

namespace wardkeep {

ProgramDirectory resolveProgramDirectory(const QByteArray& exeLink)
{
    const auto failure = [&](const QString& why) {
        return ProgramDirectory{
            QString(), QStringLiteral("Wardkeep cannot tell which folder it was started from (%1: %2).\n"
                                      "No alert sound can be played: the player is only ever "
                                      "started from Wardkeep's own folder.")
                           .arg(QFile::decodeName(exeLink), why)};
    };

    QByteArray target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(exeLink.constData(), target.data(), target.size());
    if (length < 0)
        return failure(errnoText(errno));
    // readlink() cuts a long target without an error, so a full buffer may hold only part of the
    // path.
    if (length >= target.size())
        return failure(QStringLiteral("the path is too long"));
    target.truncate(length);
    // The kernel marks a program whose file was replaced or removed; its
    // directory is still the one the user installed into.
    static constexpr char Deleted[] = " (deleted)";
    // sizeof counts the closing NUL, hence the - 1: "/opt/w/sentrel (deleted)" loses 10 bytes.
    if (target.endsWith(Deleted))
        target.chop(sizeof(Deleted) - 1);
    const qsizetype slash = target.lastIndexOf('/');
    if (!target.startsWith('/') || slash < 0)
        return failure(QStringLiteral("not an absolute path"));
    // "/opt/w/sentrel" gives "/opt/w"; "/sentrel" has its only slash at 0 and would give an empty
    // name without the special case.
    const QByteArray directory = slash == 0 ? QByteArray("/") : target.left(slash);
    const QString decoded = QFile::decodeName(directory);
    if (QFile::encodeName(decoded) != directory)
        return failure(QStringLiteral("its name is not valid in the system's character encoding"));
    return {decoded, std::nullopt};
}

} // namespace wardkeep
