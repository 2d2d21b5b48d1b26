#pragma once

#include <QObject>

// The history of what Wardkeep told: its file, its writer under kills and
// hostile paths, and its window.
class HistoryTest : public QObject
{
    Q_OBJECT

public:
    // ui_tests --history-writer PATH LENGTH: appends records of LENGTH
    // characters to PATH until it is killed.
    static int writerChild(int argc, char** argv);

private Q_SLOTS:
    void recordIsOneTimedLine_data();
    void recordIsOneTimedLine();
    void alertAndItsFailuresInOrder();
    void rotationKeepsTheNewestWithinTheBound();
    void killedWriterLeavesOnlyWholeLines();
    void tornTailIsLeftOutAndThenDropped();
    void pathThatIsNoFileIsLeftAlone_data();
    void pathThatIsNoFileIsLeftAlone();
    void windowListsNewestFirst();
    void buttonAndCtrlHOpenIt_data();
    void buttonAndCtrlHOpenIt();
    void buttonSitsInFreeRoomOfFrame2();
};
