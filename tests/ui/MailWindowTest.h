/*
 * Declares the Qt Test slots that exercise mail and the alert window from the user interface. They
 * are private slots, so QTest finds and runs each as a separate test.
 */
#pragma once

#include <QObject>

class MailWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testEmailReachesTheServer();
    void gmailChoiceSendsOverTlsWithTheLogin();
    void unreachableServerIsShownInTheAlertWindowThenTestCompletes();
    void gmailAddressTicksGmailAndNothingClearsIt();
    void alertMailFailureIsAddedUnderTheAlert();
    void failedTestEmailBoxStandsAboveTheAlertWhoseOkStillWorks();
    void alertMailNamesTheEntryThatFired();
    void alertMailTellsWhatBecameOfTheProgram();
    void allClearMailOfItsOwnForEachEntry();
    void playerAndMailFailuresEachALineUnderTheAlert();
};
