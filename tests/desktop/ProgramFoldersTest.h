#pragma once

#include <QObject>

// Where sentrel finds its own folder, and where it keeps Data.txt for each
// kind of program directory.
class ProgramFoldersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listFolderForEachKindOfProgramDirectory_data();
    void listFolderForEachKindOfProgramDirectory();
    void uncreatableDataFolderNamesTheReason_data();
    void uncreatableDataFolderNamesTheReason();
    void programDirectoryFromTheExecutableLink_data();
    void programDirectoryFromTheExecutableLink();
};
