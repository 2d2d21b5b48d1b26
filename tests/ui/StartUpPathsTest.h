#pragma once

#include <QObject>

// The player sentrel refuses to start when its own folder is unknown.
class StartUpPathsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unknownProgramDirectoryStartsNoPlayer_data();
    void unknownProgramDirectoryStartsNoPlayer();
};
