#pragma once

#include <QObject>

// Alerts and all-clears told to a notification server of our own on a private
// session bus: what each Notify carries, the replacing, the click that brings
// the window back, and that neither a missing server nor a silent one holds
// the alert up.
class NotificationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void alertsReplaceTheEntrysNotificationAndTheAllClearFollows();
    void clickOnTheNotificationBringsTheWindowBack();
    void noServerOrASilentOneHoldsNothingUp_data();
    void noServerOrASilentOneHoldsNothingUp();
    void deathIsToldAtOnceAndTheMailFailureFollowsUnderTheAlert_data();
    void deathIsToldAtOnceAndTheMailFailureFollowsUnderTheAlert();
};
