#include "tests/monitor/MonitorTest.h"

#include "tests/support/TestClasses.h"

#include <QApplication>

// monitor_tests CLASS [Qt Test arguments]: runs one test class, so ctest can
// run them side by side.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return runTestClasses(argc, argv,
                          {
                              {"MonitorTest", &runTestClass<MonitorTest>},
                              {"EveryEntryTest", &runTestClass<EveryEntryTest>},
                              {"RestartGuardTest", &runTestClass<RestartGuardTest>},
                              {"CrashLoopTest", &runTestClass<CrashLoopTest>},
                              {"MetricsReporterTest", &runTestClass<MetricsReporterTest>},
                              {"ExitWatchTest", &runTestClass<ExitWatchTest>},
                          });
}
