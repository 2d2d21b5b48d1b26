#pragma once

#include <QObject>

// Where sentrel finds its own folder and keeps Data.txt, and the player it
// refuses to start when its folder is unknown.
class StartUpPathsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listFolderForEachKindOfProgramDirectory_data();
    void listFolderForEachKindOfProgramDirectory();
    void uncreatableDataFolderNamesTheReason_data();
    void uncreatableDataFolderNamesTheReason();
    void programDirectoryFromTheExecutableLink_data();
    void programDirectoryFromTheExecutableLink();
    void unknownProgramDirectoryStartsNoPlayer_data();
    void unknownProgramDirectoryStartsNoPlayer();
};
