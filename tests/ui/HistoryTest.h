#pragma once

#include <QObject>

// The history of what Wardkeep told: its file, its writer under kills and
// hostile paths, and its window.
class HistoryTest : public QObject
{
    Q_OBJECT

public:
    // ui_tests --history-writer PATH LENGTH [BOUND COUNT]: appends records of
    // LENGTH characters to PATH until it is killed, or COUNT of them to a file
    // of that bound.
    static int writerChild(int argc, char** argv);

private Q_SLOTS:
    void recordIsOneTimedLine_data();
    void recordIsOneTimedLine();
    void alertAndItsFailuresInOrder();
    void rotationKeepsTheNewestWithinTheBound();
    void fourWritersKeepTheOlderFileWhole();
    void killedWriterLeavesOnlyWholeLines();
    void tornTailIsLeftOutAndThenDropped();
    void pathThatIsNoFileIsLeftAlone_data();
    void pathThatIsNoFileIsLeftAlone();
    void foreignFolderOrFileIsRefused_data();
    void foreignFolderOrFileIsRefused();
    void windowListsNewestFirst();
    void buttonAndCtrlHOpenIt_data();
    void buttonAndCtrlHOpenIt();
    void buttonSitsInFreeRoomOfFrame2();
};
