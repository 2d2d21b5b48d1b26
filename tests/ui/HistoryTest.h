#pragma once

#include <QObject>

// The history as the window keeps and shows it: an alert's records in order,
// the history window, and the ways to open it.
class HistoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void alertAndItsFailuresInOrder();
    void tornTailIsLeftOutAndThenDropped();
    void windowListsNewestFirst();
    void newRecordKeepsWhatTheUserReads();
    void buttonAndCtrlHOpenIt_data();
    void buttonAndCtrlHOpenIt();
    void buttonSitsInFreeRoomOfFrame2();
};
