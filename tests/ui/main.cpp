#include "Form1Test.h"
#include "MailWindowTest.h"
#include "MonitoringTest.h"
#include "SettingsStoreTest.h"

#include <QApplication>
#include <QTest>

#include <cstring>

// ui_tests CLASS [Qt Test arguments]: runs one test class, so ctest can run
// them side by side. The hidden child modes serve tests that need a second
// process: another copy of the program, or the program as another user.
int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--settings-writer") == 0)
        return SettingsStoreTest::writerChild(argc, argv);
    QApplication app(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--add-entry") == 0)
        return Form1Test::addEntryChild(argc, argv);

    const QByteArray which = argc >= 2 ? QByteArray(argv[1]) : QByteArray();
    QStringList arguments{QString::fromLocal8Bit(argv[0])};
    for (int i = 2; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    int failed = 0;
    if (which.isEmpty() || which == "SettingsStoreTest") {
        SettingsStoreTest test;
        failed += QTest::qExec(&test, arguments);
    }
    if (which.isEmpty() || which == "Form1Test") {
        Form1Test test;
        failed += QTest::qExec(&test, arguments);
    }
    if (which.isEmpty() || which == "MonitoringTest") {
        MonitoringTest test;
        failed += QTest::qExec(&test, arguments);
    }
    if (which.isEmpty() || which == "MailWindowTest") {
        MailWindowTest test;
        failed += QTest::qExec(&test, arguments);
    }
    return failed;
}
