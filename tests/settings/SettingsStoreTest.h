/*
 * Qt Test calls the private slots in the order they are declared, and takes the rows for a test
 * from the slot of the same name ending in _data. A process started with --settings-writer runs
 * none of them: main hands it to writerChild before any application object exists and returns the
 * result as exit code.
 */
#pragma once

#include <QObject>

class SettingsStoreTest : public QObject
{
    Q_OBJECT

public:
    // A second copy of the program: writes its own keys and a shared one.
    static int writerChild(int argc, char** argv);

private Q_SLOTS:
    void keysMatchIgnoringCase_data();
    void keysMatchIgnoringCase();
    void missingAndEmptyKeysDiffer();
    void twoCopiesWritingAtOnceLoseNothing();
    void unwritableStoreIsReported();
    void storedTextsDecode_data();
    void storedTextsDecode();
    void handWrittenValuesSurviveOtherWrites_data();
    void handWrittenValuesSurviveOtherWrites();
    void writeChangesOnlyItsKeysLine_data();
    void writeChangesOnlyItsKeysLine();
    void ownValuesReadBackExactly_data();
    void ownValuesReadBackExactly();
    void unreadableFileIsNeverWritten_data();
    void unreadableFileIsNeverWritten();
    void lockThatCannotBeTakenFailsTheWriteSoon_data();
    void lockThatCannotBeTakenFailsTheWriteSoon();
    void staleLockIsTakenOver();
    void linkedFileStaysALinkAndKeepsItsMode();
    void handEditKeepingSizeAndTimeIsKept();
    void unnameableKeysAreRefused_data();
    void unnameableKeysAreRefused();
};
