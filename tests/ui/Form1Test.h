/*
 * Declares a Qt Test suite that exercises a program's window, stored settings and entry list. Qt
 * Test finds the private slots through the meta-object that Q_OBJECT provides and by default runs
 * them in the order declared. The public static function is not a slot, so it is never run as a
 * test and can be called without a test object.
 */
#pragma once

#include <QObject>

// No init or cleanup slot is declared and there are no data members, so tests share nothing
// through this object.
class Form1Test : public QObject
{
    Q_OBJECT

public:
    // The program as another user: adds one entry, prints each message it
    // showed on a line of its own, and ends; 0 when the list holds the entry.
    static int addEntryChild(int argc, char** argv);

private Q_SLOTS:
    void firstStartOnAnEmptyStore();
    void windowLayoutAndTabOrder();
    void captionsEndBeforeTheNextControl();
    void tabEntersGroupsAtWhatTheProgramSelected();
    void storedValuesComeBack();
    void invalidStoredValuesKeepTheInitialOnes();
    void optCheckTrueSelectsOn();
    // Runs before the slot of the same name without the suffix and supplies its rows. Rename both
    // together, or the link is lost.
    void persistedControlsWriteOnChangeOnly_data();
    void persistedControlsWriteOnChangeOnly();
    void mailSettingsOnlyOnSaveAndNeverThePassword();
    void addAndRemoveWriteDataTxt();
    void listWriteFailureIsShown();
    void anotherUsersLockNeitherStopsNorFreezesAnAdd();
    void anEditKeepingSizeAndTimeIsKept();
    void typingDuringTheListWriteIsKept();
    void watchListLoadsSorted();
    void pickingAProcessFillsTheNameBox();
    void showHideProcessesFollowsTheCaption();
    void closeIsRefusedAndTogglesBold();
    void exitAsksFirst();
    void pagesAndMessages();
    void unopenablePageIsReported();
    void browserlessDesktopIsReported();
    void missingPageIsReported();
    void unwritableSettingsAreReportedOnce();
    // With three rows here, for example, the test below would run three times.
    void startUpLeavesStoredValuesAsWritten_data();
    void startUpLeavesStoredValuesAsWritten();
    void unreadableSettingsFileStartsWithDefaults_data();
    void unreadableSettingsFileStartsWithDefaults();
    void unwritableProgramDirectoryKeepsTheListInTheDataDirectory();
    void trayToolTip_data();
    void trayToolTip();
    void iconTrayUpdatesTheToolTip();
    void minimizeWithoutATrayGoesToTheTaskbar();
    void unreadableListIsNeverOverwritten();
    void listNotLoadedWholeIsProtected_data();
    void listNotLoadedWholeIsProtected();
    void everyLineSurvivesAnAdd_data();
    void everyLineSurvivesAnAdd();
    void lineBreaksNeverReachTheList_data();
    void lineBreaksNeverReachTheList();
    void aLineAddedByHandSurvivesTheNextAdds();
    void theListFollowsDataTxt();
    void aListReadAheadIsTakenAndKeptCurrent_data();
    void aListReadAheadIsTakenAndKeptCurrent();
    void aReadAheadListIsShownWhole();
    void returnAddsAndDeleteRemoves();
    // Qt Test passes over a new slot unless it is private, takes no parameters and returns void.
    void everyControlHasAnAccessibleName();
};
