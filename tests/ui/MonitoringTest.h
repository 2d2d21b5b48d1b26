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
    void programThatCannotStartFailsAtStep18();
    void playerThatCannotStartFailsAtStep27();
    void replayStartsThePlayerWhileTheWindowLives();
    void playerArgumentReachesItUntouched();
    void aWatchedEndChecksAtOnce_data();
    void aWatchedEndChecksAtOnce();
    void anEndDuringACheckGetsOneMoreCheck();
    void offClosesTheWatch();
};
