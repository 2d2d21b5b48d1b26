/*
 * Maps three environment variables to a Qt platform name, the first non-empty one deciding.
 */
#include "desktop/DisplayPlatform.h"

#include <QtGlobal>

namespace wardkeep {

QByteArray displayPlatform()
{
    // Set but empty counts as unset.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return {};
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return QByteArrayLiteral("xcb");
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QByteArrayLiteral("wayland");
    return {};
}

} // namespace wardkeep
