#pragma once

#include <QObject>

// "Start at login": the window's check box and the autostart entry it keeps,
// in the test home's $XDG_CONFIG_HOME/autostart.
class AutostartTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tickingWritesTheEntryAndUntickingTakesItAway();
    void startUpReadsTheEntry_data();
    void startUpReadsTheEntry();
    void whatIsNotOursIsRefused_data();
    void whatIsNotOursIsRefused();
};
