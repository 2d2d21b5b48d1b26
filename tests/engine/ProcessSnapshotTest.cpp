#include "ProcessSnapshot.h"
#include "RunningProbes.h"
#include "linux/ProcProcessSource.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace wardkeep;

TEST(ProcessSnapshot, ExeNameIsTheLowerCasedLastComponent)
{
    const struct
    {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\WINDOWS\\EXPLORER.EXE", "explorer.exe"},
        {"c:/tools/Run.Exe", "run.exe"},
        {"/usr/lib/Firefox/firefox-bin", "firefox-bin"},
        {"Plain", "plain"},
        {"/trailing/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exeNameFromPath(c.path), c.name) << c.path;
}

TEST(ProcessSnapshot, ListsEveryRunningCopyLowerCasedAndTogether)
{
    RunningProbes probes;
    ASSERT_TRUE(probes.start());
    ASSERT_TRUE(probes.start());
    const QString name = probes.name().toLower();

    QStringList list;
    ASSERT_TRUE(enumerateProcesses(systemProcessSource(), list));
    EXPECT_EQ(list.count(name), 2);
    EXPECT_EQ(list.lastIndexOf(name), list.indexOf(name) + 1);
    EXPECT_TRUE(std::is_sorted(list.cbegin(), list.cend()));
    for (const QString& item : list) {
        EXPECT_EQ(item, item.toLower());
        EXPECT_FALSE(item.isEmpty());
    }

    // A program removed while it runs still goes by its own name.
    ASSERT_TRUE(QFile::remove(probes.path()));
    ASSERT_TRUE(enumerateProcesses(systemProcessSource(), list));
    EXPECT_EQ(list.count(name), 2);

    probes.stopAll();
    ASSERT_TRUE(enumerateProcesses(systemProcessSource(), list));
    EXPECT_EQ(list.count(name), 0);
}

TEST(ProcessSnapshot, NoProcessTableMeansNoSnapshot)
{
    ProcProcessSource missing(QStringLiteral("/nonexistent/proc"));
    QStringList list{"stale"};
    EXPECT_FALSE(enumerateProcesses(missing, list));
    EXPECT_TRUE(list.isEmpty());
}
