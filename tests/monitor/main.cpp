#include "tests/monitor/MonitorTest.h"

#include <QApplication>
#include <QTest>

#include <cstring>
#include <functional>
#include <utility>

// monitor_tests CLASS [Qt Test arguments]: runs one test class, so ctest can
// run them side by side.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QByteArray which = argc >= 2 ? QByteArray(argv[1]) : QByteArray();
    QStringList arguments{QString::fromLocal8Bit(argv[0])};
    for (int i = 2; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    const std::pair<const char*, std::function<int(const QStringList&)>> classes[] = {
        {"MonitorTest",
         [](const QStringList& a) {
             MonitorTest t;
             return QTest::qExec(&t, a);
         }},
        {"EveryEntryTest",
         [](const QStringList& a) {
             EveryEntryTest t;
             return QTest::qExec(&t, a);
         }},
        {"RestartGuardTest",
         [](const QStringList& a) {
             RestartGuardTest t;
             return QTest::qExec(&t, a);
         }},
        {"CrashLoopTest",
         [](const QStringList& a) {
             CrashLoopTest t;
             return QTest::qExec(&t, a);
         }},
        {"MetricsReporterTest",
         [](const QStringList& a) {
             MetricsReporterTest t;
             return QTest::qExec(&t, a);
         }},
        {"ExitWatchTest",
         [](const QStringList& a) {
             ExitWatchTest t;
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
