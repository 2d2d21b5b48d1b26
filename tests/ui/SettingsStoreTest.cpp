/*
 * Exercises SettingsStore against a settings file in a TestHome, comparing what the store answers
 * with the keys found in the file afterwards. The decoding test needs no file and hands its texts
 * straight to the conversion functions. The test of two copies starts this same executable twice
 * with --settings-writer, and writerChild is the loop for such a process, reporting back through
 * its exit code. Each TestHome is made before the stores of its test, because a store built
 * without a path must resolve to the file inside that home.
 */
#include "SettingsStoreTest.h"

#include "UiTestSupport.h"

#include <SettingsStore.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>

using namespace wardkeep;

namespace {

// Shared by the child's loop and the parent's expectations: the last value under First and under
// Second has to be "150".
constexpr int WritesPerCopy = 150;

} // namespace

// Takes the settings file from argv[2] and the name of its own key from argv[3]. Returns 2 when
// arguments are missing, 1 at the first save that fails and 0 after all 300 saves; the parent
// accepts 0 alone.
int SettingsStoreTest::writerChild(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    SettingsStore store(QString::fromLocal8Bit(argv[2]));
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 1; i <= WritesPerCopy; ++i) {
        if (!store.SaveSetting(name, QString::number(i)))
            return 1;
        // Both processes write this key. The value carries the writer's name, First1 up to
        // First150 for one of them, so the parent can tell whose write stood last.
        if (!store.SaveSetting(QStringLiteral("Shared"), name + QString::number(i)))
            return 1;
    }
    return 0;
}

void SettingsStoreTest::keysMatchIgnoringCase_data()
{
    QTest::addColumn<QString>("storedAs");
    QTest::addColumn<QString>("readAs");
    QTest::addColumn<QString>("writtenAs");
    QTest::newRow("earlier runs' CheckOnOff read as Checkonoff") << "CheckOnOff"
                                                                 << "Checkonoff"
                                                                 << "CheckOnOff";
    QTest::newRow("lower case stored, mixed read") << "checkonoff"
                                                   << "CheckOnOff"
                                                   << "CheckOnOff";
    QTest::newRow("same spelling") << "TextWhen"
                                   << "TextWhen"
                                   << "TextWhen";
    QTest::newRow("written under another spelling") << "TEXTWHEN"
                                                    << "textwhen"
                                                    << "TextWhen";
}

// In the last row the file holds TEXTWHEN, the read asks for textwhen and the save uses TextWhen:
// the 7 must land under TEXTWHEN, the spelling already in the file.
void SettingsStoreTest::keysMatchIgnoringCase()
{
    QFETCH(QString, storedAs);
    QFETCH(QString, readAs);
    QFETCH(QString, writtenAs);
    TestHome home;
    home.store({{storedAs, QStringLiteral("0")}, {QStringLiteral("Other"), QStringLiteral("x")}});

    SettingsStore store;
    QCOMPARE(store.filePath(), home.settingsFile());
    QCOMPARE(store.GetSetting(readAs, QStringLiteral("1")), QStringLiteral("0"));

    QVERIFY(store.SaveSetting(writtenAs, QStringLiteral("7")));
    const std::map<QString, QString> keys = home.storedKeys();
    // The seeded key and Other. A save that added its own spelling beside the stored one would
    // make three.
    QCOMPARE(keys.size(), std::size_t(2));
    QCOMPARE(keys.at(storedAs), QStringLiteral("7"));
    QCOMPARE(store.GetSetting(readAs, QString()), QStringLiteral("7"));
}

void SettingsStoreTest::missingAndEmptyKeysDiffer()
{
    TestHome home;
    SettingsStore store;
    QCOMPARE(store.GetSetting(QStringLiteral("Text2"), QStringLiteral("default")), QStringLiteral("default"));
    QVERIFY(store.SaveSetting(QStringLiteral("Text2"), QString()));
    // QString() compares equal to any empty string, so this proves that the default was not used,
    // not that the result is null.
    QCOMPARE(store.GetSetting(QStringLiteral("Text2"), QStringLiteral("default")), QString());

    // Texts are kept exactly: blanks, quotes, separators and what looks like a list.
    const QString odd = QStringLiteral("  a, b; \"c\" = d \\ e @x ");
    QVERIFY(store.SaveSetting(QStringLiteral("TextMessage"), odd));
    // A second store reads this back, so the text has to survive the trip through the file and not
    // just the first store's memory.
    QCOMPARE(SettingsStore().GetSetting(QStringLiteral("textmessage"), QString()), odd);
}

void SettingsStoreTest::twoCopiesWritingAtOnceLoseNothing()
{
    TestHome home;
    // Written before either process starts: its survival shows that neither writer put a file with
    // only its own keys in place.
    SettingsStore(home.settingsFile()).SaveSetting(QStringLiteral("Before"), QStringLiteral("kept"));

    const QString self = QCoreApplication::applicationFilePath();
    QProcess first;
    QProcess second;
    // Both are started before either is waited for, so that their writes can overlap.
    first.start(self, {QStringLiteral("--settings-writer"), home.settingsFile(), QStringLiteral("First")});
    second.start(self, {QStringLiteral("--settings-writer"), home.settingsFile(), QStringLiteral("Second")});
    QVERIFY(first.waitForFinished(120000));
    QVERIFY(second.waitForFinished(120000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode(), 0);

    // Each copy's own keys hold its last write, and no other copy's write got lost.
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    QCOMPARE(settings.status(), QSettings::NoError);
    const std::map<QString, QString> keys = home.storedKeys();
    // Before, First, Second and Shared.
    QCOMPARE(keys.size(), std::size_t(4));
    QCOMPARE(keys.at(QStringLiteral("Before")), QStringLiteral("kept"));
    QCOMPARE(keys.at(QStringLiteral("First")), QString::number(WritesPerCopy));
    QCOMPARE(keys.at(QStringLiteral("Second")), QString::number(WritesPerCopy));
    const QString shared = keys.at(QStringLiteral("Shared"));
    // Either process may finish last, so both names are right. The number must be 150 even so:
    // First149, for example, would mean that First's later save was lost.
    QVERIFY2(shared == QStringLiteral("First%1").arg(WritesPerCopy) ||
                 shared == QStringLiteral("Second%1").arg(WritesPerCopy),
             qPrintable(shared));
}

void SettingsStoreTest::unwritableStoreIsReported()
{
    TestHome home;
    // A file where the folder should be stops root as well as anybody else.
    QFile blocker(QDir(home.root()).filePath(QStringLiteral("blocked")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsStore store(QDir(blocker.fileName()).filePath(QStringLiteral("Sentrel 2.1.ini")));
    QList<SettingsStore::Failure> told;
    store.setFailureHandler([&](const SettingsStore::Failure& failure) { told << failure; });

    QVERIFY(!store.SaveSetting(QStringLiteral("TextWhen"), QStringLiteral("5")));
    // One failed save is told exactly once, besides the false it returns.
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0].kind, SettingsStore::Failure::Kind::Unwritable);
    QCOMPARE(told[0].filePath, store.filePath());
    // The refused "5" must not linger in memory: the read falls back to its default.
    QCOMPARE(store.GetSetting(QStringLiteral("TextWhen"), QStringLiteral("d")), QStringLiteral("d"));
}

void SettingsStoreTest::storedTextsDecode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("checkBox"); // -1: not a state a check box takes
    QTest::addColumn<int>("onOff");    // -1: neither On nor Off
    QTest::newRow("0") << "0" << 0 << -1;
    QTest::newRow("1") << "1" << 1 << -1;
    QTest::newRow("grayed 2") << "2" << -1 << -1;
    QTest::newRow("-1") << "-1" << -1 << -1;
    QTest::newRow("empty") << "" << -1 << -1;
    QTest::newRow("word") << "yes" << -1 << -1;
    QTest::newRow("True") << "True" << -1 << 1;
    QTest::newRow("False") << "False" << -1 << 0;
    QTest::newRow("true") << "true" << -1 << 1;
    QTest::newRow("Maybe") << "Maybe" << -1 << -1;
}

// Folds each optional result into an int, with -1 for no value. The two decoders do not take each
// other's texts: "1" gives 1 and -1, "True" gives -1 and 1.
void SettingsStoreTest::storedTextsDecode()
{
    QFETCH(QString, text);
    QFETCH(int, checkBox);
    QFETCH(int, onOff);
    const std::optional<bool> box = checkBoxFromSetting(text);
    QCOMPARE(box.has_value() ? int(*box) : -1, checkBox);
    const std::optional<bool> on = onOffFromSetting(text);
    QCOMPARE(on.has_value() ? int(*on) : -1, onOff);
    // What a check box accepts must also be written back unchanged, "0" as "0" and "1" as "1".
    if (box)
        QCOMPARE(settingFromCheckBox(*box), text);
}
