#include "tests/ui/AutostartTest.h"
#include "tests/ui/CommandLineModeTest.h"
#include "tests/ui/Form1Test.h"
#include "tests/ui/HistoryTest.h"
#include "tests/ui/KeyringTest.h"
#include "tests/ui/MailWindowTest.h"
#include "tests/ui/MonitoringTest.h"
#include "tests/ui/NotificationTest.h"
#include "tests/ui/StartUpPathsTest.h"

#include <QApplication>
#include <QTest>

#include <cstring>
#include <functional>
#include <utility>

// ui_tests CLASS [Qt Test arguments]: runs one test class, so ctest can run
// them side by side. The hidden child mode is the program as another user,
// adding one entry.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--add-entry") == 0)
        return Form1Test::addEntryChild(argc, argv);

    const QByteArray which = argc >= 2 ? QByteArray(argv[1]) : QByteArray();
    QStringList arguments{QString::fromLocal8Bit(argv[0])};
    for (int i = 2; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // One entry per test class; ctest names the one to run.
    const std::pair<const char*, std::function<int(const QStringList&)>> classes[] = {
        {"Form1Test",
         [](const QStringList& a) {
             Form1Test t;
             return QTest::qExec(&t, a);
         }},
        {"CommandLineModeTest",
         [](const QStringList& a) {
             CommandLineModeTest t;
             return QTest::qExec(&t, a);
         }},
        {"MonitoringTest",
         [](const QStringList& a) {
             MonitoringTest t;
             return QTest::qExec(&t, a);
         }},
        {"MailWindowTest",
         [](const QStringList& a) {
             MailWindowTest t;
             return QTest::qExec(&t, a);
         }},
        {"StartUpPathsTest",
         [](const QStringList& a) {
             StartUpPathsTest t;
             return QTest::qExec(&t, a);
         }},
        {"NotificationTest",
         [](const QStringList& a) {
             NotificationTest t;
             return QTest::qExec(&t, a);
         }},
        {"HistoryTest",
         [](const QStringList& a) {
             HistoryTest t;
             return QTest::qExec(&t, a);
         }},
        {"AutostartTest",
         [](const QStringList& a) {
             AutostartTest t;
             return QTest::qExec(&t, a);
         }},
        {"KeyringTest",
         [](const QStringList& a) {
             KeyringTest t;
             return QTest::qExec(&t, a);
         }},
    };
    int failed = 0;
    for (const auto& [name, run] : classes) {
        if (which.isEmpty() || which == name)
            failed += run(arguments);
    }
    return failed;
}
