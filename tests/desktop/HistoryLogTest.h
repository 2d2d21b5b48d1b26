#pragma once

#include <QObject>

// The history's record, its file writer under kills and hostile paths, and
// the log that keeps going when the file cannot be written.
class HistoryLogTest : public QObject
{
    Q_OBJECT

public:
    // desktop_tests --history-writer PATH LENGTH [BOUND COUNT]: appends
    // records of LENGTH characters to PATH until it is killed, or COUNT of
    // them to a file of that bound.
    static int writerChild(int argc, char** argv);

private Q_SLOTS:
    void recordIsOneTimedLine_data();
    void recordIsOneTimedLine();
    void rotationKeepsTheNewestWithinTheBound();
    void pagesTakeNewRecordsOnTopAndFollowATurnOver();
    void fourWritersKeepTheOlderFileWhole();
    void killedWriterLeavesOnlyWholeLines();
    void pathThatIsNoFileIsLeftAlone_data();
    void pathThatIsNoFileIsLeftAlone();
    void foreignFolderOrFileIsRefused_data();
    void foreignFolderOrFileIsRefused();
};
