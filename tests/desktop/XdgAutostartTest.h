#pragma once

#include <QObject>

// The autostart entry as the desktop reads it: what enable() writes starts
// the program by its exact path, and isEnabled() reads every way a desktop
// can have switched it off.
class XdgAutostartTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entryStartsTheProgramByItsPath_data();
    void entryStartsTheProgramByItsPath();
    void isEnabledReadsTheEntry_data();
    void isEnabledReadsTheEntry();
};
