#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTest>

#include <initializer_list>

// A test program holding several Qt Test classes runs the one its first
// argument names (all of them when none is named), so ctest can run them
// side by side; the arguments after the name go to Qt Test.
struct TestClass
{
    const char* name;
    int (*run)(const QStringList& arguments);
};

template <class Test> int runTestClass(const QStringList& arguments)
{
    Test test;
    return QTest::qExec(&test, arguments);
}

inline int runTestClasses(int argc, char** argv, std::initializer_list<TestClass> classes)
{
    const QByteArray which = argc >= 2 ? QByteArray(argv[1]) : QByteArray();
    QStringList arguments{QString::fromLocal8Bit(argv[0])};
    for (int i = 2; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    int failed = 0;
    for (const TestClass& test : classes) {
        if (which.isEmpty() || which == test.name)
            failed += test.run(arguments);
    }
    return failed;
}
