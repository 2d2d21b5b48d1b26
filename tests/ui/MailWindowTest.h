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
    void alertMailFailureGivesWayToTheAlertText();
    void failedTestEmailBoxStandsAboveTheAlertWhoseOkStillWorks();
    void alertMailNamesTheEntryThatFired();
    void alertMailTellsWhatBecameOfTheProgram();
    void allClearMailOnceWhileMonitoringGoesOn();
    void playerLineOutlastsTheMailFailure();
};
