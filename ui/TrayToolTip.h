#pragma once

#include <QString>

namespace wardkeep {

// The tray icon's tool tip: the process name being typed, a blank, the time
// of the last check, and the product name. It is cut to the 64 characters
// that the notification area has always held.
QString trayToolTip(const QString& processName, const QString& lastChecked);

} // namespace wardkeep
