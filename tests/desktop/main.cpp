/*
 * Dispatches the Qt Test classes of the desktop tests from one executable. main() compares the
 * first argument with a table of names and runners, and each matching runner builds its own test
 * object and passes it the remaining arguments. The failure counts that QTest::qExec returns are
 * summed into main's return value.
 */
#include "tests/desktop/DisplayPlatformTest.h"
#include "tests/desktop/HistoryLogTest.h"
#include "tests/desktop/InstanceLockTest.h"
#include "tests/desktop/ProgramFoldersTest.h"
#include "tests/desktop/SecretStoreTest.h"
#include "tests/desktop/SessionBusProbeTest.h"
#include "tests/desktop/XdgAutostartTest.h"

#include <QCoreApplication>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

template <typename Test> int runTests(const QStringList& arguments)
{
    Test test;
    return QTest::qExec(&test, arguments);
}

} // namespace

// desktop_tests [CLASS [Qt Test arguments]]: runs one test class, so ctest can
// run them side by side, or all of them. The hidden child mode is a history
// writer for a test to kill.
int main(int argc, char** argv)
{
    // Handled before the application object and the class table, so the child mode needs no row
    // there.
    if (argc >= 2 && std::strcmp(argv[1], "--history-writer") == 0)
        return HistoryLogTest::writerChild(argc, argv);
    QCoreApplication app(argc, argv);

    const QByteArray which = argc >= 2 ? QByteArray(argv[1]) : QByteArray();
    // qExec takes the first element as the program name, so argv[0] leads and the class name in
    // argv[1] is left out.
    QStringList arguments{QString::fromLocal8Bit(argv[0])};
    for (int i = 2; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    const std::pair<const char*, int (*)(const QStringList&)> classes[] = {
        {"DisplayPlatformTest", &runTests<DisplayPlatformTest>},
        {"HistoryLogTest", &runTests<HistoryLogTest>},
        {"InstanceLockTest", &runTests<InstanceLockTest>},
        {"ProgramFoldersTest", &runTests<ProgramFoldersTest>},
        {"SessionBusProbeTest", &runTests<SessionBusProbeTest>},
        {"SecretStoreTest", &runTests<SecretStoreTest>},
        {"XdgAutostartTest", &runTests<XdgAutostartTest>},
    };
    int failed = 0;
    bool ran = false;
    for (const auto& [name, run] : classes) {
        if (which.isEmpty() || which == name) {
            failed += run(arguments);
            ran = true;
        }
    }
    // Without this, a misspelt class name would leave failed at 0 and look like a pass.
    if (!ran) {
        std::fprintf(stderr, "no test class %s\n", which.constData());
        return 2;
    }
    return failed;
}
