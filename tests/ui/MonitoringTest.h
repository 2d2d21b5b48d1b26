#pragma once

#include <QObject>

// Monitoring as the window shows it and the settings keep it; the monitoring
// itself is tested without a window in tests/monitor.
class MonitoringTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onAndOffAndTheStampOfACheck();
    void intervalTextsAtTheTick();
    void restoredOnChecksTheLoadedListAtOnce();
    void alertWithAutoOff();
};
