#pragma once

#include <QObject>

// The minute count, the check it brings, and the alert, without a window.
class MonitorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void checksEveryNthTick();
    void countOverflowFailsAtStep8();
    void aTickDueDuringATickIsSkipped();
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
    void theAlertWindowIsMadeAheadAndUpBeforeTheRest();
};

// The watch on the "Not Found" entries' processes, from the moment monitoring
// is on: at On, at every minute, after every start, at every change of the list.
class ExitWatchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void aWatchedEndChecksAtOnce_data();
    void aWatchedEndChecksAtOnce();
    void theRestartedProcessIsWatchedToo_data();
    void theRestartedProcessIsWatchedToo();
    void watchedBetweenChecks();
    void anEndDuringACheckGetsOneMoreCheck_data();
    void anEndDuringACheckGetsOneMoreCheck();
    void anEndTheCheckSawIsNotCheckedAgain();
    void offClosesTheWatch();
};

// Every entry whose condition holds is told and remedied, not only the first.
class EveryEntryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void aSecondServiceIsToldAndStartedBesideOneGoneForGood();
    void theWindowShowsWhatFitsAndCountsTheRest();
    void eachEntrysAllClearInItsTime();
};

// The rules that keep an entry's program out of a crash loop, on a stepped clock.
class RestartGuardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pausesGrowThenTheStartsStop();
    void aProcessThatLastsStartsAtOnceButFiveStartsStillStop();
    void startsSpreadWiderThanFiveMinutesGoOn();
    void aSteadyRunOrOffAndOnStartsAfresh();
    void aLoopingEntryIsHeardOnceAMinute();
};

// A program whose process ends at once, run by the monitor.
class CrashLoopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aProgramThatEndsAtOnceIsStartedFiveTimesAtMost();
};

// The metrics file as monitoring keeps it: after each check, at On and Off,
// at each change of the list.
class MetricsReporterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void followsChecksAlertsStartsAndListEdits();
    void aFolderThatCannotBeWrittenIsToldOnceAndMonitoringGoesOn();
};
