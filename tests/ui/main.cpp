#include "tests/ui/AutostartTest.h"
#include "tests/ui/CommandLineModeTest.h"
#include "tests/ui/Form1Test.h"
#include "tests/ui/HistoryTest.h"
#include "tests/ui/KeyringTest.h"
#include "tests/ui/MailWindowTest.h"
#include "tests/ui/MonitoringTest.h"
#include "tests/ui/NotificationTest.h"
#include "tests/ui/StartUpPathsTest.h"

#include "tests/support/TestClasses.h"

#include <QApplication>

#include <cstring>

// ui_tests CLASS [Qt Test arguments]: runs one test class, so ctest can run
// them side by side. The hidden child mode is the program as another user,
// adding one entry.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--add-entry") == 0)
        return Form1Test::addEntryChild(argc, argv);

    return runTestClasses(argc, argv,
                          {
                              {"Form1Test", &runTestClass<Form1Test>},
                              {"CommandLineModeTest", &runTestClass<CommandLineModeTest>},
                              {"MonitoringTest", &runTestClass<MonitoringTest>},
                              {"MailWindowTest", &runTestClass<MailWindowTest>},
                              {"StartUpPathsTest", &runTestClass<StartUpPathsTest>},
                              {"NotificationTest", &runTestClass<NotificationTest>},
                              {"HistoryTest", &runTestClass<HistoryTest>},
                              {"AutostartTest", &runTestClass<AutostartTest>},
                              {"KeyringTest", &runTestClass<KeyringTest>},
                          });
}
