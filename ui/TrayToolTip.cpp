/*
 * Builds the tray icon's text; the cut comes last, so a long name costs the ending.
 */
#include "ui/TrayToolTip.h"

namespace wardkeep {

QString trayToolTip(const QString& processName, const QString& lastChecked)
{
    constexpr qsizetype TipLength = 64;
    const QString text = processName + u' ' + lastChecked + QStringLiteral(" - Wardkeep 2.1 ");
    return text.left(TipLength);
}

} // namespace wardkeep
