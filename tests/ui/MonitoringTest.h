#pragma once

#include <QObject>

class MonitoringTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void checksEveryNthTick();
    void intervalTextsAtTheTick();
    void countOverflowFailsAtStep8();
    void aTickDueDuringATickIsSkipped();
    void restoredOnChecksTheLoadedListAtOnce();
    void alertWithAutoOff();
    void alertWithEveryOptionClear();
    void alertTextsAndOneWindow();
    void okThenANewAlertMakesAFreshCentredWindow();
    void programOfTheEntryIsToldOnTheSecondLine();
    void alertWindowGrowsForTheSecondLine();
    void allClearOnceWhenTheEntryNoLongerHolds();
    void noAllClearWhenNothingWatchesTheEntry();
    void playerThatCannotPlayIsToldOnceInTheAlertWindow();
    void playerThatCannotStartIsToldInTheAlert();
    void replayStartsThePlayerWhileTheWindowLives();
    void replayNeverLayersPlayers();
    void playerArgumentReachesItUntouched();
    void aWatchedEndChecksAtOnce_data();
    void aWatchedEndChecksAtOnce();
    void anEndDuringACheckGetsOneMoreCheck();
    void offClosesTheWatch();
};
