#include "tests/settings/SettingsStoreTest.h"

#include <QCoreApplication>
#include <QTest>

#include <cstring>

// settings_tests [Qt Test arguments]. The hidden child mode is a second copy
// of the program writing the same file, or the program as another user.
int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--settings-writer") == 0)
        return SettingsStoreTest::writerChild(argc, argv);
    QCoreApplication app(argc, argv);
    SettingsStoreTest test;
    return QTest::qExec(&test, argc, argv);
}
