#pragma once

#include <QObject>

// The Command Line match mode in the window: its option, the process column
// showing command lines, and the preview of what the entry being typed would
// match, against real processes this test starts.
class CommandLineModeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void optionPlaceTabOrderAndNoSetting();
    void previewCountsWhatTheEntryWouldMatch_data();
    void previewCountsWhatTheEntryWouldMatch();
    void columnShowsCommandLinesAndComposesTheEntry();
    void previewFollowsEachSnapshotsCommandLines();
    void pickCarriesTheRealText_data();
    void pickCarriesTheRealText();
    void separatorInAPickedCommandLineIsRefused();
};
