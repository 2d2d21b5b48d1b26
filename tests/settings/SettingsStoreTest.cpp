/*
 * Checks SettingsStore and SettingsFormat against real files, judging the bytes on disk as well as
 * the values returned. The usual path is a TestHome, a settings file put there by hand or by a
 * save, one or two calls to a store, then comparisons of the file, the folder's listing and the
 * reported failures. Where a value must be shown to come from the file, a newly built store reads
 * it back, so nothing held by the writing store can help. Tests that need a second process start
 * this same executable with --settings-writer, and writerChild takes the file and key from that
 * command line. Functions ending in _data fill the rows that the test of the same name fetches by
 * column name.
 */
#include "tests/settings/SettingsStoreTest.h"

#include "tests/support/PipeWatchdog.h"
#include "tests/support/TestHome.h"

#include "settings/SettingsFormat.h"
#include "settings/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <QElapsedTimer>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wardkeep;

namespace {

// Shared by the writing process and the test that checks its result: the loop counts up to it, so
// 150 is also the last value each copy stores under its own key.
constexpr int WritesPerCopy = 150;

// Truncating makes the given bytes the whole content, and the file is closed on return, so a store
// opened afterwards sees all of them.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// What stands at the path itself, links not followed.
mode_t fileType(const QString& path)
{
    struct stat info
    {
    };
    // Zero matches no file type, so it doubles as "nothing stands here", which the lock test
    // relies on after the lock file has been cleared away.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & S_IFMT;
}

} // namespace

// Runs in the separate process: argv[2] is the settings file, argv[3] the key this copy owns. The
// exit code is 0 when all saves succeeded, 1 at the first refused save and 2 when arguments are
// lacking.
int SettingsStoreTest::writerChild(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    SettingsStore store(QString::fromLocal8Bit(argv[2]));
    // The parent process searches this output for "unreadable: " followed by the reason and counts
    // the word, so the prefixes here and the checks in unreadableFileIsNeverWritten have to change
    // together.
    store.setFailureHandler([](const SettingsStore::Failure& failure) {
        std::fprintf(stderr, "%s: %s\n",
                     failure.kind == SettingsStore::Failure::Kind::Unreadable ? "unreadable" : "unwritable",
                     qPrintable(failure.reason));
    });
    const QString name = QString::fromLocal8Bit(argv[3]);
    // Values rise from 1 to 150, which makes a lost last write visible: the copy's own key would
    // then show a smaller number.
    for (int i = 1; i <= WritesPerCopy; ++i) {
        if (!store.SaveSetting(name, QString::number(i)))
            return 1;
        // Both copies fight over this key. The value carries the copy's name, as in "First150", so
        // the end state tells who wrote last.
        if (!store.SaveSetting(QStringLiteral("Shared"), name + QString::number(i)))
            return 1;
    }
    return 0;
}

// storedAs is the spelling in the file, readAs the one asked for and writtenAs the one saved
// under. The last row uses three different spellings of one key.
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

void SettingsStoreTest::keysMatchIgnoringCase()
{
    QFETCH(QString, storedAs);
    QFETCH(QString, readAs);
    QFETCH(QString, writtenAs);
    TestHome home;
    home.store({{storedAs, QStringLiteral("0")}, {QStringLiteral("Other"), QStringLiteral("x")}});

    // The home is set up before the store, which is given no path. Comparing the paths first
    // proves that the reads and writes below stay inside that home.
    SettingsStore store;
    QCOMPARE(store.filePath(), home.settingsFile());
    QCOMPARE(store.GetSetting(readAs, QStringLiteral("1")), QStringLiteral("0"));

    QVERIFY(store.SaveSetting(writtenAs, QStringLiteral("7")));
    const std::map<QString, QString> keys = home.storedKeys();
    // A save under another spelling has to change the existing line; a line added beside it would
    // make three keys. Looking up storedAs also shows that the file keeps its old spelling, as the
    // map tells upper from lower case.
    QCOMPARE(keys.size(), std::size_t(2));
    QCOMPARE(keys.at(storedAs), QStringLiteral("7"));
    QCOMPARE(store.GetSetting(readAs, QString()), QStringLiteral("7"));
}

// The default stands in for a key that is absent. Once an empty text has been saved, that empty
// text is the answer and the default no longer applies.
void SettingsStoreTest::missingAndEmptyKeysDiffer()
{
    TestHome home;
    SettingsStore store;
    QCOMPARE(store.GetSetting(QStringLiteral("Text2"), QStringLiteral("default")), QStringLiteral("default"));
    QVERIFY(store.SaveSetting(QStringLiteral("Text2"), QString()));
    QCOMPARE(store.GetSetting(QStringLiteral("Text2"), QStringLiteral("default")), QString());

    // Texts are kept exactly: blanks, quotes, separators and what looks like a list.
    const QString odd = QStringLiteral("  a, b; \"c\" = d \\ e @x ");
    QVERIFY(store.SaveSetting(QStringLiteral("TextMessage"), odd));
    // A new store and another spelling of the key: the text must come out of the file, with its
    // outer blanks, quotes and backslash intact.
    QCOMPARE(SettingsStore().GetSetting(QStringLiteral("textmessage"), QString()), odd);
}

void SettingsStoreTest::twoCopiesWritingAtOnceLoseNothing()
{
    TestHome home;
    // Neither child writes this key, so it has to survive all 600 saves, 150 rounds of two saves
    // in each of two processes.
    SettingsStore(home.settingsFile()).SaveSetting(QStringLiteral("Before"), QStringLiteral("kept"));

    const QString self = QCoreApplication::applicationFilePath();
    QProcess first;
    QProcess second;
    // Both processes are started before either is waited for, so that their writes overlap.
    // Waiting for the first in between would turn this into two runs one after the other.
    first.start(self, {QStringLiteral("--settings-writer"), home.settingsFile(), QStringLiteral("First")});
    second.start(self, {QStringLiteral("--settings-writer"), home.settingsFile(), QStringLiteral("Second")});
    QVERIFY(first.waitForFinished(120000));
    QVERIFY(second.waitForFinished(120000));
    // Exit code 0 means that each of the copy's 300 saves returned true, so waiting for the other
    // copy's lock was never turned into a refusal.
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode(), 0);

    // Each copy's own keys hold its last write, and no other copy's write got lost.
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    // Qt's own INI reader must accept the result too, which a torn or half-written file could
    // fail.
    QCOMPARE(settings.status(), QSettings::NoError);
    const std::map<QString, QString> keys = home.storedKeys();
    // Before, First, Second and Shared. Fewer would mean that one copy wrote back content it had
    // read before the other's save.
    QCOMPARE(keys.size(), std::size_t(4));
    QCOMPARE(keys.at(QStringLiteral("Before")), QStringLiteral("kept"));
    QCOMPARE(keys.at(QStringLiteral("First")), QString::number(WritesPerCopy));
    QCOMPARE(keys.at(QStringLiteral("Second")), QString::number(WritesPerCopy));
    const QString shared = keys.at(QStringLiteral("Shared"));
    // Which copy finishes last is open, but the final value must be some copy's 150th write: an
    // earlier number would mean that an old state came back over a newer one.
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
    // The path runs through a plain file as if it were a folder, so neither the settings file nor
    // anything beside it can be created.
    SettingsStore store(QDir(blocker.fileName()).filePath(QStringLiteral("Sentrel 2.1.ini")));
    QList<SettingsStore::Failure> told;
    store.setFailureHandler([&](const SettingsStore::Failure& failure) { told << failure; });

    QVERIFY(!store.SaveSetting(QStringLiteral("TextWhen"), QStringLiteral("5")));
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0].kind, SettingsStore::Failure::Kind::Unwritable);
    QCOMPARE(told[0].filePath, store.filePath());
    // The refused "5" must not live on in the store: a read gives the default, just as a newly
    // started program would see it.
    QCOMPARE(store.GetSetting(QStringLiteral("TextWhen"), QStringLiteral("d")), QStringLiteral("d"));
}

// Each text goes through both decoders, and -1 in a column means that the decoder must give no
// value. No row is valid for both: "0" and "1" belong to check boxes, True and False, in either
// case of the first letter, to On and Off.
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

void SettingsStoreTest::storedTextsDecode()
{
    QFETCH(QString, text);
    QFETCH(int, checkBox);
    QFETCH(int, onOff);
    const std::optional<bool> box = checkBoxFromSetting(text);
    // Folding the optional into an int lets one column express three outcomes: no value as -1,
    // false as 0 and true as 1.
    QCOMPARE(box.has_value() ? int(*box) : -1, checkBox);
    const std::optional<bool> on = onOffFromSetting(text);
    QCOMPARE(on.has_value() ? int(*on) : -1, onOff);
    // Only texts that decoded get here, "0" and "1", and encoding the state again must give the
    // very same text.
    if (box)
        QCOMPARE(settingFromCheckBox(*box), text);
}

// line holds the raw bytes as a user or another program might have typed them, key the name asked
// for and value the text that must come out.
void SettingsStoreTest::handWrittenValuesSurviveOtherWrites_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("comma in a path") << QByteArray("Text2=/home/u/a,b.wav") << "Text2"
                                     << "/home/u/a,b.wav";
    QTest::newRow("semicolon") << QByteArray("TextMessage=x;y") << "TextMessage"
                               << "x;y";
    // Blanks before and after the equals sign and at the line's end are not part of the value,
    // while the one after the semicolon is.
    QTest::newRow("blanks around the equals sign")
        << QByteArray("TextEmailTo = ops@example.org; dev@example.org ") << "TextEmailTo"
        << "ops@example.org; dev@example.org";
    // Outside quotes a backslash is an ordinary character, so the \t in C:\tools does not become a
    // tab. The first equals sign ends the key; the later one in a=b belongs to the value.
    QTest::newRow("equals sign and backslashes") << QByteArray("Text1=C:\\tools\\run.exe a=b") << "Text1"
                                                 << "C:\\tools\\run.exe a=b";
    // Quotes around the whole value protect its outer blanks from being trimmed, and are
    // themselves dropped on reading.
    QTest::newRow("quoted blank before a digit") << QByteArray("c2=\" 1\"") << "c2"
                                                 << " 1";
    QTest::newRow("written by Qt's INI writer")
        << QByteArray("TextEmailTo=\"a@x.org; b@x.org \\\"q\\\" \\\\ \\t\"") << "TextEmailTo"
        << "a@x.org; b@x.org \"q\" \\ \t";
    QTest::newRow("non-ASCII") << QByteArray("TextMessage=Grüße, ✓") << "TextMessage"
                               << QString::fromUtf8("Grüße, ✓");
    QTest::newRow("empty") << QByteArray("Text2=") << "Text2"
                           << "";
    // With the line feed added by the test this line ends in CR LF, and the carriage return must
    // not reach the value.
    QTest::newRow("CR LF line end") << QByteArray("Text2=/a,b.wav\r") << "Text2"
                                    << "/a,b.wav";
    QTest::newRow("other spelling of the key") << QByteArray("TEXT2=a,b") << "Text2"
                                               << "a,b";
    // The string literal is split because a hex escape takes all hex digits that follow: joined,
    // the d of ding.wav would be read as part of \xBF. The bytes are U+FEFF in UTF-8 and must be
    // kept, since a byte order mark has meaning only at the start of a file.
    QTest::newRow("value beginning with U+FEFF") << QByteArray("Text2=\xEF\xBB\xBF"
                                                               "ding.wav")
                                                 << "Text2" << QChar(0xFEFF) + QStringLiteral("ding.wav");
    QTest::newRow("U+FEFF right after an escape") << QByteArray("Text2=\" \\u0041\xEF\xBB\xBFx\"") << "Text2"
                                                  << QStringLiteral(" A") + QChar(0xFEFF) + u'x';
    QTest::newRow("key beginning with U+FEFF")
        << QByteArray("\xEF\xBB\xBFText2=x") << QChar(0xFEFF) + QStringLiteral("Text2") << "x";
}

void SettingsStoreTest::handWrittenValuesSurviveOtherWrites()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, key);
    QFETCH(QString, value);
    TestHome home;
    // A comment, a key before any section and another program's section are
    // the user's as much as the values are.
    const QByteArray before =
        "; edited by hand\nTop=1,2\n[Opt]\n" + line + "\n\n[Other]\nList=a,b;c\nPath = \"q\" \\x\n";
    writeBytes(home.settingsFile(), before);

    SettingsStore store;
    QCOMPARE(store.GetSetting(key, QStringLiteral("default")), value);
    QVERIFY(store.SaveSetting(QStringLiteral("TextWhen"), QStringLiteral("9")));

    QByteArray after = before;
    // The new line belongs directly below the tested one and above the blank line that sets off
    // [Other]. Adding 1 to the index steps over the line feed that ends the tested line. In the CR
    // LF row the insertion still ends in a plain line feed.
    after.insert(after.indexOf("\n\n[Other]") + 1, "TextWhen=9\n");
    QCOMPARE(readBytes(home.settingsFile()), after);
    QCOMPARE(SettingsStore().GetSetting(key, QString()), value);

    // Writing what is stored already leaves the line as the user wrote it.
    QVERIFY(store.SaveSetting(key, value));
    QCOMPARE(readBytes(home.settingsFile()), after);
}

// before and after are whole files, so a stray change anywhere, in line ends, comments or other
// sections, fails the row.
void SettingsStoreTest::writeChangesOnlyItsKeysLine_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");
    // The unfinished last line is ended first, then a blank line sets the new section off from the
    // other program's.
    QTest::newRow("first section of ours after another program's, no final line break")
        << QByteArray("[Other]\nk=v") << "A"
        << "1" << QByteArray("[Other]\nk=v\n\n[Opt]\nA=1\n");
    // What stands before the value, "A = ", is kept. The new value starts with a blank and so
    // needs quotes, the old trailing blank goes with the old value, and the line keeps its CR LF.
    QTest::newRow("changed value keeps its key's spacing and the CR LF")
        << QByteArray("[Opt]\r\nA = 1 \r\nB=2\r\n") << "A"
        << " 2" << QByteArray("[Opt]\r\nA = \" 2\"\r\nB=2\r\n");
    // The new key joins the section's last key instead of following the blank line and the
    // comment, which stand right above [B]. It takes over the file's CR LF, and the byte order
    // mark stays in front.
    QTest::newRow("new key after the section's last key, CR LF")
        << QByteArray("\xEF\xBB\xBF[Opt]\r\nA=1\r\n\r\n; next\r\n[B]\r\nc=2\r\n") << "N"
        << "3" << QByteArray("\xEF\xBB\xBF[Opt]\r\nA=1\r\nN=3\r\n\r\n; next\r\n[B]\r\nc=2\r\n");
    QTest::newRow("last line without a line end") << QByteArray("[Opt]\nA=1") << "A"
                                                  << "2" << QByteArray("[Opt]\nA=2");
    // Without a line end added to A=1 first, the result would be the single line A=1B=2. Replacing
    // the last line's value, as in the row above, adds none.
    QTest::newRow("new key after a last line without a line end") << QByteArray("[Opt]\nA=1") << "B"
                                                                  << "2" << QByteArray("[Opt]\nA=1\nB=2\n");
    // The lone carriage return counts as half of a line end: it is completed with a line feed, not
    // kept as part of the value or doubled.
    QTest::newRow("new key after a last line ending in a carriage return")
        << QByteArray("[Opt]\r\nA=x\r") << "B"
        << "2" << QByteArray("[Opt]\r\nA=x\r\nB=2\r\n");
    // Keys match ignoring case, so both lines fit; the first is the one read and changed, and the
    // second is left alone.
    QTest::newRow("second spelling of a key stays as it was") << QByteArray("[Opt]\nA=1\na=2\n") << "A"
                                                              << "3" << QByteArray("[Opt]\nA=3\na=2\n");
    // Top=1 stands outside any section and is therefore not a match: the save adds a Top line
    // under [Opt] and leaves the first as it was.
    QTest::newRow("key before any section, byte order mark kept")
        << QByteArray("\xEF\xBB\xBFTop=1\n[Opt]\n") << "Top"
        << "2" << QByteArray("\xEF\xBB\xBFTop=1\n[Opt]\nTop=2\n");
    QTest::newRow("section named in other letters") << QByteArray("[OPT]\nA=1\n") << "a"
                                                    << "2" << QByteArray("[OPT]\nA=2\n");
    QTest::newRow("section without a name is not ours") << QByteArray("[]\nA=1\n") << "A"
                                                        << "2" << QByteArray("[]\nA=1\n\n[Opt]\nA=2\n");
    // A section that stands twice: only the one line changes, nothing of the
    // later appearance moves into the first.
    const QByteArray twice = "[Opt]\nA=1\n; mine\n[Other]\nB=x\n[opt]\nC=2\nA=9\nD = \"q\" \\x\n";
    // C stands only under the later [opt], so the search has to go on past the first appearance,
    // and the change is made where the key was found.
    QTest::newRow("twice: key of the later appearance")
        << twice << "C"
        << "3" << QByteArray("[Opt]\nA=1\n; mine\n[Other]\nB=x\n[opt]\nC=3\nA=9\nD = \"q\" \\x\n");
    QTest::newRow("twice: key in both, the first counts")
        << twice << "a"
        << "5" << QByteArray("[Opt]\nA=5\n; mine\n[Other]\nB=x\n[opt]\nC=2\nA=9\nD = \"q\" \\x\n");
    // A key found in neither appearance goes below the last key of the first one, ahead of the
    // comment that follows it.
    QTest::newRow("twice: new key into the first appearance")
        << twice << "N"
        << "n" << QByteArray("[Opt]\nA=1\nN=n\n; mine\n[Other]\nB=x\n[opt]\nC=2\nA=9\nD = \"q\" \\x\n");
    // The value starts with a quote but does not end with one, so it is read as it stands. Saving
    // that same text must not rewrite it in quoted form, though a new value like it would be
    // quoted.
    QTest::newRow("twice: the same value already") << twice << "D"
                                                   << "\"q\" \\x" << twice;
}

void SettingsStoreTest::writeChangesOnlyItsKeysLine()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    TestHome home;
    writeBytes(home.settingsFile(), before);
    SettingsStore store;
    QVERIFY(store.SaveSetting(key, value));
    QCOMPARE(readBytes(home.settingsFile()), after);
    QCOMPARE(SettingsStore().GetSetting(key, QStringLiteral("default")), value);
    // Asks the format code directly, without a store, so that a wrong reading can be told apart
    // from a wrong file.
    QCOMPARE(SettingsFormat::value(after, u"Opt", key), value);
}

// line is the exact form a value takes when the store writes it. The plain form is used as long as
// it reads back unchanged; the rows further down show what forces quotes and escapes.
void SettingsStoreTest::ownValuesReadBackExactly_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << "Text2"
                           << "/usr/share/sounds/a,b;c=d.wav"
                           << QByteArray("Text2=/usr/share/sounds/a,b;c=d.wav");
    // Plain form again: since backslashes mean nothing outside quotes, C:\x\n needs no doubling
    // and stays readable.
    QTest::newRow("backslash") << "Text2"
                               << "C:\\x\\n"
                               << QByteArray("Text2=C:\\x\\n");
    QTest::newRow("inner quotes") << "Text2"
                                  << "say \"hi\"" << QByteArray("Text2=say \"hi\"");
    QTest::newRow("non-ASCII") << "Text2" << QString::fromUtf8("Grüße ✓ 😀") << QByteArray("Text2=Grüße ✓ 😀");
    QTest::newRow("empty") << "Text2"
                           << "" << QByteArray("Text2=");
    QTest::newRow("blanks at the ends") << "Text2"
                                        << "  a b\t" << QByteArray("Text2=\"  a b\\t\"");
    // A leading quote written plainly would make the text x in quotes read back as a bare x, so
    // the value is wrapped and its own quotes escaped. Inner quotes, as in the row above them,
    // need none of this.
    QTest::newRow("leading quote") << "Text2"
                                   << "\"x\"" << QByteArray("Text2=\"\\\"x\\\"\"");
    QTest::newRow("line breaks") << "Text2"
                                 << "one\ntwo\r\nthree" << QByteArray("Text2=\"one\\ntwo\\r\\nthree\"");
    QTest::newRow("Unicode line separator")
        << "Text2" << QString::fromUtf8("a\u2028b\u0085c") << QByteArray("Text2=\"a\\u2028b\\u0085c\"");
    QTest::newRow("control character before a hex digit") << "Text2"
                                                          << QString::fromUtf8("\x01"
                                                                               "1 ")
                                                          << QByteArray("Text2=\"\\u00011 \"");
    QTest::newRow("blank at the end only") << "Text2"
                                           << "ding.wav " << QByteArray("Text2=\"ding.wav \"");
    QTest::newRow("blank at the start only") << "Text2"
                                             << "\tding.wav" << QByteArray("Text2=\"\\tding.wav\"");
    // Hand-written files may hold this character raw, but the store writes it as an escape at the
    // start of a value.
    QTest::newRow("value beginning with U+FEFF")
        << "Text2" << QChar(0xFEFF) + QStringLiteral("ding.wav") << QByteArray("Text2=\"\\ufeffding.wav\"");
    QTest::newRow("U+FEFF after a character written as an escape")
        << "Text2" << QStringLiteral("\x01") + QChar(0xFEFF) + u'x'
        << QByteArray("Text2=\"\\u0001\\ufeffx\"");
    QTest::newRow("key beginning with U+FEFF")
        << QChar(0xFEFF) + QStringLiteral("Text2") << "v" << QByteArray("\xEF\xBB\xBFText2=v");
    // Half a surrogate pair has no valid UTF-8 form, so writing it raw would lose it; as an escape
    // it survives.
    QTest::newRow("lone surrogate") << "Text2" << QString(QChar(0xD800)) + u'z'
                                    << QByteArray("Text2=\"\\ud800z\"");
}

void SettingsStoreTest::ownValuesReadBackExactly()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, line);
    TestHome home;
    QVERIFY(SettingsStore().SaveSetting(key, value));
    // One line per key whatever the value holds: a line break never splits it.
    QCOMPARE(readBytes(home.settingsFile()), "[Opt]\n" + line + "\n");
    QCOMPARE(SettingsStore().GetSetting(key, QStringLiteral("default")), value);
    // Encoding and decoding must undo each other on their own, without the file in between.
    QCOMPARE(SettingsFormat::decodeValue(SettingsFormat::encodeValue(value)), value);
}

// kind selects what is put at the settings path, and reason is a fragment that the reported
// message must contain.
void SettingsStoreTest::unreadableFileIsNeverWritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe") << "fifo"
                                << "named pipe";
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "device";
    QTest::newRow("folder") << "folder"
                            << "folder";
    QTest::newRow("over 1 MiB") << "large"
                                << "1048576";
    QTest::newRow("no permission") << "mode 000"
                                   << "Permission denied";
}

void SettingsStoreTest::unreadableFileIsNeverWritten()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    TestHome home;
    const QString path = home.settingsFile();
    const QByteArray name = QFile::encodeName(path);
    QByteArray content;
    if (kind == QStringLiteral("fifo")) {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == QStringLiteral("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == QStringLiteral("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QStringLiteral("large")) {
        // The filler alone has the size of the limit, so the first two lines push the file over
        // it. They hold a valid TextWhen=7, so a store that read just the beginning would answer 7
        // where the default 5 is expected.
        content = "[Opt]\nTextWhen=7\n" + QByteArray(SettingsFormat::SizeLimit, ';');
    } else {
        content = "[Opt]\nTextWhen=7\n";
    }
    // Writes to plain files alone: for the pipe, the device link and the folder, content is empty
    // and the path must not be opened for writing.
    if (!content.isEmpty())
        writeBytes(path, content);
    if (kind == QStringLiteral("mode 000")) {
        QVERIFY(QFile::setPermissions(path, {}));
        // Permission bits do not stop root, so in that case the attempt is made by a child process
        // under another user id.
        if (::geteuid() == 0) {
            // Root reads anything: another user, whose file it is not, tries.
            for (const QString& dir : {home.root(), home.configDir()})
                QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
            // The executable is copied into the home, whose folders have just been opened to all
            // users, because its usual place may be closed to the other user.
            const QString self = QDir(home.root()).filePath(QStringLiteral("settings_tests"));
            QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), self));
            QFile::setPermissions(self, QFileDevice::Permissions(0x7555));
            QProcess child;
            child.start(QStringLiteral("setpriv"),
                        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                         QStringLiteral("--clear-groups"), self, QStringLiteral("--settings-writer"), path,
                         QStringLiteral("TextWhen")});
            QVERIFY(child.waitForFinished(60000));
            const QByteArray told = child.readAllStandardError();
            // Exit code 1 is the writer's answer to a refused save. It stops there, so a single
            // message is expected as well.
            QCOMPARE(child.exitCode(), 1);
            QVERIFY2(told.contains("unreadable: " + reason.toUtf8()), told.constData());
            QCOMPARE(told.count("unreadable"), 1);
            // The folder is writable for the other user, so a lock file or copy could have been
            // made; its absence is the store's doing. QDir::System makes the listing include pipes
            // and other special files.
            QCOMPARE(QDir(home.configDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                     QStringList{QStringLiteral("Sentrel 2.1.ini")});
            QCOMPARE(readBytes(path), content);
            return;
        }
    }
    // Taken before the store acts, to compare with afterwards: replacing the pipe, link or folder
    // by a plain file would show here.
    const mode_t type = fileType(path);
    // Opening or reading a pipe without a writer can block for good, and the watchdog keeps that
    // from hanging the run. It must not have fired by the end: the store has to recognise the pipe
    // by itself.
    PipeWatchdog watchdog(name, std::chrono::seconds(30));

    SettingsStore store;
    QList<SettingsStore::Failure> told;
    store.setFailureHandler([&](const SettingsStore::Failure& failure) { told << failure; });
    QCOMPARE(store.GetSetting(QStringLiteral("TextWhen"), QStringLiteral("5")), QStringLiteral("5"));
    QVERIFY(!store.SaveSetting(QStringLiteral("TextWhen"), QStringLiteral("6")));
    QCOMPARE(store.GetSetting(QStringLiteral("TextWhen"), QStringLiteral("5")), QStringLiteral("5"));
    QVERIFY(!watchdog.fired());

    // Three calls met the same unreadable file, yet one report is expected: the refused save
    // returns false without telling the user again.
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0].kind, SettingsStore::Failure::Kind::Unreadable);
    QCOMPARE(told[0].filePath, path);
    QVERIFY2(told[0].reason.contains(reason), qPrintable(told[0].reason));
    // Untouched, and nothing written beside it: no lock file, no copy.
    QCOMPARE(fileType(path), type);
    QCOMPARE(QDir(home.configDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{QStringLiteral("Sentrel 2.1.ini")});
    if (!content.isEmpty()) {
        // The owner's rights come back so that the test itself can read the file that had mode
        // 000.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(readBytes(path), content);
    }
}

void SettingsStoreTest::lockThatCannotBeTakenFailsTheWriteSoon_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QString>("reason");
    // Each obstacle is tried with and without a settings file, which gives ten rows, since a first
    // save that would create the file needs the lock just as a later one does.
    for (const bool withFile : {false, true}) {
        const char* file = withFile ? ", settings file there" : ", no settings file yet";
        QTest::addRow("folder%s", file) << "folder" << withFile << "is a folder";
        QTest::addRow("named pipe%s", file) << "fifo" << withFile << "named pipe";
        QTest::addRow("link to /dev/null%s", file) << "null" << withFile << "symbolic link";
        QTest::addRow("link to /dev/zero%s", file) << "zero" << withFile << "symbolic link";
        QTest::addRow("held by another process%s", file) << "held" << withFile << "another program holds";
    }
}

void SettingsStoreTest::lockThatCannotBeTakenFailsTheWriteSoon()
{
    QFETCH(QString, kind);
    QFETCH(bool, withFile);
    QFETCH(QString, reason);
    TestHome home;
    const QString path = home.settingsFile();
    const QString lockPath = path + QStringLiteral(".lock");
    const QByteArray lockName = QFile::encodeName(lockPath);
    const QByteArray content = "[Opt]\nTextWhen=7\n";
    if (withFile)
        writeBytes(path, content);

    QProcess holder;
    if (kind == QStringLiteral("folder")) {
        QVERIFY(QDir().mkdir(lockPath));
    } else if (kind == QStringLiteral("fifo")) {
        QCOMPARE(::mkfifo(lockName.constData(), 0600), 0);
    } else if (kind == QStringLiteral("null") || kind == QStringLiteral("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/") + kind, lockPath));
    } else {
        // flock(1) holds the lock for as long as its command reads: until we
        // close its input.
        holder.start(QStringLiteral("flock"), {QStringLiteral("-o"), lockPath, QStringLiteral("-c"),
                                               QStringLiteral("echo held; exec cat")});
        // The command prints "held" once flock has the lock, so waiting for that output rules out
        // that the store gets there first.
        QVERIFY(holder.waitForReadyRead(30000));
        QCOMPARE(holder.readAllStandardOutput(), QByteArray("held\n"));
    }
    const mode_t type = fileType(lockPath);
    // Whatever reads the pipe gets its end of file rather than a hang.
    PipeWatchdog watchdog(lockName, std::chrono::seconds(30));

    SettingsStore store;
    QList<SettingsStore::Failure> told;
    store.setFailureHandler([&](const SettingsStore::Failure& failure) { told << failure; });
    // Reading needs no lock: the stored 7 is returned while the lock is out of reach, or the
    // default when there is no file, and no failure is reported for it.
    QCOMPARE(store.GetSetting(QStringLiteral("TextWhen"), QStringLiteral("5")),
             withFile ? QStringLiteral("7") : QStringLiteral("5"));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!store.SaveSetting(QStringLiteral("TextWhen"), QStringLiteral("8")));
    // Generous on purpose, five times the store's patience, so that a slow machine passes while an
    // endless wait does not.
    QVERIFY2(clock.elapsed() < 5 * SettingsStore::LockPatience.count(), "the write waited on and on");
    QVERIFY(!watchdog.fired());
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0].kind, SettingsStore::Failure::Kind::Unwritable);
    QCOMPARE(told[0].filePath, path);
    QVERIFY2(told[0].reason.contains(reason), qPrintable(told[0].reason));

    // Every keystroke writes: after one failure the lock is tried once, not
    // waited for again.
    clock.restart();
    QVERIFY(!store.SaveSetting(QStringLiteral("TextWhen"), QStringLiteral("89")));
    QVERIFY2(clock.elapsed() < SettingsStore::LockPatience.count(),
             "the second write waited for the lock again");
    // Giving up the wait does not silence the report: each refused save is told, unlike the
    // repeated reads of an unreadable file.
    QCOMPARE(told.size(), 2);

    // Nothing was touched: the file as it was, or still none, and the lock's path as it stood.
    if (withFile)
        QCOMPARE(readBytes(path), content);
    else
        QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(fileType(lockPath), type);
    QCOMPARE(store.GetSetting(QStringLiteral("TextWhen"), QStringLiteral("5")),
             withFile ? QStringLiteral("7") : QStringLiteral("5"));

    // Once the lock can be had again, writes go through again, and the lock
    // file the holder leaves behind is taken and cleared away.
    if (kind == QStringLiteral("held")) {
        // End of input ends cat, and with it flock, which releases the lock but leaves its file
        // behind.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(30000));
    } else {
        // rmdir deals with the folder and fails on the rest, which remove then takes. For a link,
        // that removes the link and not the device it points to.
        QVERIFY(QDir().rmdir(lockPath) || QFile::remove(lockPath));
    }
    // The same store is used on purpose: its earlier failures must not keep it from trying again,
    // and success adds no report.
    QVERIFY(store.SaveSetting(QStringLiteral("TextWhen"), QStringLiteral("9")));
    QCOMPARE(told.size(), 2);
    QCOMPARE(SettingsStore().GetSetting(QStringLiteral("TextWhen"), QString()), QStringLiteral("9"));
    // exists() follows links and says false for one that leads nowhere, so the type at the path
    // itself is checked too.
    QVERIFY(!QFileInfo::exists(lockPath) && fileType(lockPath) == 0);
}

void SettingsStoreTest::staleLockIsTakenOver()
{
    TestHome home;
    const QString lockPath = home.settingsFile() + QStringLiteral(".lock");
    // What a copy killed while writing leaves: a lock file nobody holds, naming
    // a process that is gone.
    writeBytes(lockPath, "999999999\nsentrel\nsomehost\n");
    SettingsStore store;
    // The lock file's presence alone must not block a save; what counts is whether a process holds
    // it.
    QVERIFY(store.SaveSetting(QStringLiteral("TextWhen"), QStringLiteral("4")));
    QCOMPARE(readBytes(home.settingsFile()), QByteArray("[Opt]\nTextWhen=4\n"));
    // The leftover lock is gone after the save, so it does not pile up or trouble the next run.
    QCOMPARE(QDir(home.configDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{QStringLiteral("Sentrel 2.1.ini")});
}

void SettingsStoreTest::linkedFileStaysALinkAndKeepsItsMode()
{
    TestHome home;
    // Settings kept in a synced folder, linked from where the program looks.
    const QString synced = QDir(home.root()).filePath(QStringLiteral("synced"));
    QVERIFY(QDir().mkdir(synced));
    const QString target = QDir(synced).filePath(QStringLiteral("sentrel.ini"));
    writeBytes(target, "[Opt]\nTextWhen=7\n");
    QVERIFY(QFile::setPermissions(target,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    // A relative link is resolved from the folder it stands in, not from the working directory, so
    // the store has to follow it the same way to reach the target.
    QVERIFY(QFile::link(QStringLiteral("../synced/sentrel.ini"), home.settingsFile()));

    QVERIFY(SettingsStore().SaveSetting(QStringLiteral("TextWhen"), QStringLiteral("8")));
    // Putting a new file over the settings path would replace the link and cut the synced copy
    // off, so the path must still be a link and the target must hold the new value.
    QCOMPARE(fileType(home.settingsFile()), mode_t(S_IFLNK));
    QCOMPARE(readBytes(target), QByteArray("[Opt]\nTextWhen=8\n"));
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
    // Owner read and write plus group read make 0640. A rewritten file with default rights would
    // lose or widen this.
    QCOMPARE(info.st_mode & 07777, mode_t(0640));
    // Nothing left over beside either.
    QCOMPARE(QDir(synced).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{QStringLiteral("sentrel.ini")});
    QCOMPARE(QDir(home.configDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList{QStringLiteral("Sentrel 2.1.ini")});
}

void SettingsStoreTest::handEditKeepingSizeAndTimeIsKept()
{
    TestHome home;
    const QString path = home.settingsFile();
    // One store serves the whole test, since the point is what it does after it has already seen
    // the older content.
    SettingsStore store;
    QVERIFY(store.SaveSetting(QStringLiteral("Text2"), QStringLiteral("/a/one.wav")));
    QVERIFY(store.SaveSetting(QStringLiteral("TextWhen"), QStringLiteral("5")));
    const QByteArray name = QFile::encodeName(path);
    struct stat before
    {
    };
    QCOMPARE(::stat(name.constData(), &before), 0);

    // An edit by hand, or by a tool, that keeps the size, with the time put back.
    QByteArray edited = readBytes(path);
    // The two names have equal length, which keeps the file size the same.
    edited.replace("one.wav", "two.wav");
    QFile file(path);
    // ReadWrite does not truncate, so the same file is overwritten in place and not replaced by a
    // new one.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QCOMPARE(file.write(edited), edited.size());
    file.close();
    // utimensat expects access time first, then modification time. After this, neither size nor
    // modification time gives the edit away.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
    struct stat after
    {
    };
    QCOMPARE(::stat(name.constData(), &after), 0);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    QCOMPARE(store.GetSetting(QStringLiteral("Text2"), QString()), QStringLiteral("/a/two.wav"));
    // Saving another key must build on the edited file. Writing back the lines read earlier would
    // bring one.wav back and undo the user's edit.
    QVERIFY(store.SaveSetting(QStringLiteral("TextWhen"), QStringLiteral("6")));
    QCOMPARE(readBytes(path), QByteArray("[Opt]\nText2=/a/two.wav\nTextWhen=6\n"));
}

// Each of these would not read back as the same key: an equals sign or line break would end it
// early, outer blanks would be trimmed, a bracket or comment sign would turn the line into
// something else, and a lone surrogate cannot be written in UTF-8.
void SettingsStoreTest::unnameableKeysAreRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("empty") << "";
    QTest::newRow("equals sign") << "a=b";
    QTest::newRow("line break") << "a\nb";
    QTest::newRow("carriage return") << "a\rb";
    QTest::newRow("blank in front") << " a";
    QTest::newRow("blank at the end") << "a\t";
    QTest::newRow("section header") << "[Opt]";
    QTest::newRow("comment") << ";a";
    QTest::newRow("other comment") << "#a";
    QTest::newRow("lone surrogate") << QString(QChar(0xDC00));
}

void SettingsStoreTest::unnameableKeysAreRefused()
{
    QFETCH(QString, key);
    TestHome home;
    const QByteArray content = "[Opt]\nTextWhen=7\n";
    writeBytes(home.settingsFile(), content);
    QVERIFY(!SettingsFormat::canName(key));
    // The refusal holds at each level: canName says no, withValue gives no result instead of
    // changed content, and the store below turns that into one Unwritable report and leaves the
    // file alone.
    QVERIFY(!SettingsFormat::withValue(content, u"Opt", key, QStringLiteral("x")));

    SettingsStore store;
    QList<SettingsStore::Failure> told;
    store.setFailureHandler([&](const SettingsStore::Failure& failure) { told << failure; });
    QVERIFY(!store.SaveSetting(key, QStringLiteral("x")));
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0].kind, SettingsStore::Failure::Kind::Unwritable);
    QCOMPARE(readBytes(home.settingsFile()), content);
}
