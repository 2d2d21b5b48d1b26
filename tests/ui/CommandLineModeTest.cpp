#include "tests/ui/CommandLineModeTest.h"

#include "tests/ui/UiTestSupport.h"

#include "engine/WatchEntry.h"
#include "engine/WatchListFile.h"
#include "monitor/Monitor.h"
#include "ui/Form1.h"

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace wardkeep;

namespace {

const QString Caption = QStringLiteral("Click the Process you would like to Monitor");

// Three real processes under a name no other process has: two copies of sleep
// (one named exactly so, one with more after it) and a Python script whose
// name is only in its command line, with a line break in an argument.
struct Processes
{
    QTemporaryDir dir;
    QString tag = QStringLiteral("wkpv%1").arg(QCoreApplication::applicationPid());
    std::vector<std::unique_ptr<QProcess>> running;

    bool start()
    {
        const auto launch = [this](const QString& program, const QStringList& arguments) {
            auto process = std::make_unique<QProcess>();
            process->start(program, arguments);
            const bool started = process->waitForStarted(10000);
            running.push_back(std::move(process));
            return started;
        };
        for (const QString& name : {tag, tag + QStringLiteral("-two")}) {
            if (!QFile::copy(QStringLiteral("/bin/sleep"), dir.filePath(name)) ||
                !launch(dir.filePath(name), {QStringLiteral("600")}))
                return false;
        }
        return launch(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"), QStringLiteral("import time; time.sleep(600)"),
                       tag + QStringLiteral("-hook.py"), QStringLiteral("--note"), QStringLiteral("x\ny")});
    }

    ~Processes()
    {
        for (auto& process : running) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
};

Processes* processes = nullptr;

QString tagged(const char* text)
{
    return QString::fromUtf8(text)
        .replace(QStringLiteral("UPTAG"), processes->tag.toUpper())
        .replace(QStringLiteral("TAG"), processes->tag);
}

QStringList markedRows(QListWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::BackgroundRole).isValid())
            rows << list->item(i)->text();
    }
    return rows;
}

QStringList rows(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

void retype(QLineEdit* box, const QString& text)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

} // namespace

void CommandLineModeTest::initTestCase()
{
    processes = new Processes;
    QVERIFY(processes->start());
}

void CommandLineModeTest::cleanupTestCase()
{
    delete processes;
    processes = nullptr;
}

void CommandLineModeTest::optionPlaceTabOrderAndNoSetting()
{
    TestHome home;
    TestForm form(home);
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QCOMPARE(form->OptionCommandLine->parentWidget(), form->Frame44);
    QVERIFY(form->OptionExactMatch->isChecked() && !form->OptionCommandLine->isChecked());

    const auto keysBefore = home.storedKeys();
    QTest::mouseClick(form->OptionCommandLine, Qt::LeftButton);
    QVERIFY(form->OptionCommandLine->isChecked());
    QVERIFY(!form->OptionExactMatch->isChecked() && !form->OptionContains->isChecked());
    QCOMPARE(home.storedKeys(), keysBefore);

    // Its place in the Tab order is right after Show Examples, both ways.
    QCOMPARE(form->OptionExamples->nextInFocusChain(), form->OptionCommandLine);
    form->Command3->setFocus();
    QTest::keyClick(form->Command3, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->OptionCommandLine);
    QTest::keyClick(form->OptionCommandLine, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->List2);
    QTest::keyClick(form->List2, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), form->OptionCommandLine);

    // The entry it composes carries its own tag; a new window starts at Exact Match.
    form->TextUrls->setText(QStringLiteral("Webhook_Server.py"));
    form->Text1->setText(QStringLiteral("/opt/hook/restart --now"));
    form->Command3->click();
    QCOMPARE(
        readBytes(watchListPath(home.programDir())),
        QByteArray("Webhook_Server.py - Not Found  - Command Line  - /opt/hook/restart --now\r\n\r\n\r\n"));
    TestForm again(home);
    QVERIFY(again->OptionExactMatch->isChecked());
    QCOMPARE(again->List1->text(0),
             QStringLiteral("Webhook_Server.py - Not Found  - Command Line  - /opt/hook/restart --now"));
}

void CommandLineModeTest::previewCountsWhatTheEntryWouldMatch_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("label");

    QTest::newRow("exact: the one named so") << "OptionExactMatch"
                                             << "TAG" << 1 << "1 running process matches";
    QTest::newRow("exact ignores case") << "OptionExactMatch"
                                        << "UPTAG-Two" << 1 << "1 running process matches";
    QTest::newRow("exact: a script is no executable") << "OptionExactMatch"
                                                      << "TAG-hook.py" << 0 << "No running process matches";
    QTest::newRow("partial: both copies") << "OptionContains"
                                          << "TAG" << 2 << "2 running processes match";
    QTest::newRow("partial: not the script") << "OptionContains"
                                             << "TAG-hook" << 0 << "No running process matches";
    QTest::newRow("command line: the script too") << "OptionCommandLine"
                                                  << "TAG" << 3 << "3 running processes match";
    QTest::newRow("command line: across arguments")
        << "OptionCommandLine"
        << "TAG-HOOK.py --note" << 1 << "1 running process matches";
    QTest::newRow("command line: an argument of sleep") << "OptionCommandLine"
                                                        << "TAG-two 600" << 1 << "1 running process matches";
}

void CommandLineModeTest::previewCountsWhatTheEntryWouldMatch()
{
    QFETCH(QString, option);
    QFETCH(QString, typed);
    QFETCH(int, count);
    QFETCH(QString, label);
    const QString name = tagged(typed.toUtf8().constData());

    TestHome home;
    TestForm form(home);
    form->Command10->click();
    form->Command11->click();
    QCOMPARE(form->Label1->text(), Caption);

    QTest::mouseClick(form->findChild<QRadioButton*>(option), Qt::LeftButton);
    retype(form->TextUrls, name);
    QCOMPARE(form->Label1->text(), label);
    const QStringList marked = markedRows(form->List2);
    QCOMPARE(marked.size(), count);
    for (const QString& row : marked)
        QVERIFY2(row.contains(name, Qt::CaseInsensitive), qPrintable(row));

    // Marking selects nothing and writes nothing: the name box keeps what was
    // typed, and there is still no list on disk.
    QCOMPARE(form->TextUrls->text(), name);
    QVERIFY(form->List2->selectedItems().isEmpty());
    QVERIFY(!QFile::exists(watchListPath(home.programDir())));

    // Another mode recounts the same name; the first mode's count comes back.
    QTest::mouseClick(option == QStringLiteral("OptionCommandLine") ? form->OptionExactMatch
                                                                    : form->OptionCommandLine,
                      Qt::LeftButton);
    QTest::mouseClick(form->findChild<QRadioButton*>(option), Qt::LeftButton);
    QCOMPARE(form->Label1->text(), label);
    QCOMPARE(markedRows(form->List2).size(), count);

    // A new snapshot keeps the marks; an empty box takes them away.
    form->Command11->click();
    QCOMPARE(markedRows(form->List2).size(), count);
    retype(form->TextUrls, QString());
    QCOMPARE(form->Label1->text(), Caption);
    QVERIFY(markedRows(form->List2).isEmpty());
}

void CommandLineModeTest::columnShowsCommandLinesAndComposesTheEntry()
{
    TestHome home;
    TestForm form(home);
    form->Command10->click();
    const QString sleepLine = processes->dir.filePath(processes->tag) + QStringLiteral(" 600");
    // The line break in an argument shows as a blank, as ps shows it.
    const QString scriptLine =
        tagged("/usr/bin/python3 -c import time; time.sleep(600) TAG-hook.py --note x y");

    // Chosen before any snapshot, the mode shows command lines from the next
    // check on, though the list needs none of them.
    QTest::mouseClick(form->OptionCommandLine, Qt::LeftButton);
    QCOMPARE(form->List2->count(), 0);
    QVERIFY(!form->CheckRun());
    QVERIFY(rows(form->List2).contains(sleepLine));
    QVERIFY(rows(form->List2).contains(scriptLine));

    // Back to names, and to command lines again through a fresh snapshot.
    QTest::mouseClick(form->OptionExactMatch, Qt::LeftButton);
    QVERIFY(rows(form->List2).contains(processes->tag));
    QVERIFY(!rows(form->List2).contains(sleepLine));
    QTest::mouseClick(form->OptionCommandLine, Qt::LeftButton);
    QVERIFY(rows(form->List2).contains(sleepLine));
    for (const QString& row : rows(form->List2))
        QVERIFY2(!hasLineBreak(row), qPrintable(row));

    // A click puts the whole line into the name box; the user shortens it.
    form->Command11->click();
    QListWidgetItem* item = form->List2->findItems(sleepLine, Qt::MatchExactly).value(0);
    QVERIFY(item);
    form->List2->scrollToItem(item);
    QTest::mouseClick(form->List2->viewport(), Qt::LeftButton, {},
                      form->List2->visualItemRect(item).center());
    QCOMPARE(form->TextUrls->text(), sleepLine);
    QCOMPARE(form->Label1->text(), QStringLiteral("1 running process matches"));
    retype(form->TextUrls, tagged("TAG-hook.py"));
    QTest::mouseClick(form->OptionFound, Qt::LeftButton);
    form->Command3->click();
    QCOMPARE(readBytes(watchListPath(home.programDir())),
             tagged("TAG-hook.py - Found  - Command Line \r\n\r\n\r\n").toUtf8());

    // The check finds the script by its command line.
    QVERIFY(!form->CheckRun());
    QVERIFY(form->monitor().alertRaised());
    QCOMPARE(form->monitor().currentEntry(), tagged("TAG-hook.py - found  - command line "));
    QVERIFY(rows(form->List2).contains(scriptLine));
}

void CommandLineModeTest::previewFollowsEachSnapshotsCommandLines()
{
    TestHome home;
    TestForm form(home);
    form->Command10->click();
    QTest::mouseClick(form->OptionCommandLine, Qt::LeftButton);
    form->Command11->click();
    const QString typed = tagged("TAG-late.py --mode=x");
    retype(form->TextUrls, typed);
    QVERIFY(markedRows(form->List2).isEmpty());

    // A process started since, its command line in mixed case as real ones
    // are, is marked once a snapshot shows it, and no more once it has gone:
    // the column compares each snapshot's own lines, never the last one's.
    QProcess late;
    late.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"), QStringLiteral("import time; time.sleep(600)"), tagged("UPTAG-Late.PY"),
                QStringLiteral("--Mode=X")});
    QVERIFY(late.waitForStarted(10000));
    const auto end = qScopeGuard([&late] {
        late.kill();
        late.waitForFinished(10000);
    });
    form->Command11->click();
    const QStringList marked = markedRows(form->List2);
    QCOMPARE(marked.size(), 1);
    QVERIFY2(marked.first().contains(tagged("UPTAG-Late.PY --Mode=X")), qPrintable(marked.first()));
    QCOMPARE(form->Label1->text(), QStringLiteral("1 running process matches"));

    late.kill();
    QVERIFY(late.waitForFinished(10000));
    form->Command11->click();
    QVERIFY(markedRows(form->List2).isEmpty());
    QCOMPARE(form->Label1->text(), QStringLiteral("No running process matches"));
}

void CommandLineModeTest::pickCarriesTheRealText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label"); // after the pick; empty: the count
    QTest::addColumn<bool>("picked");

    // Anyone may name a program so. The column shows each control character
    // as U+FFFD; the name box must get the real one, or the entry would never
    // match the process it came from and a "Not Found" entry would alert
    // while it runs.
    QTest::newRow("tab") << "TAG\tpk"
                         << "" << true;
    QTest::newRow("next line U+0085")
        << QStringLiteral("TAG") + QChar(0x85) + QStringLiteral("pk") << "" << true;
    QTest::newRow("escape") << "TAG\x1b[1mpk"
                            << "" << true;
    QTest::newRow("line break") << "TAG\r\ny - found  - contains "
                                << "This name holds a line break: it cannot be picked" << false;
    QTest::newRow("separator") << "TAG - found  - pk"
                               << "Cannot be added: the name holds \" - \"" << true;
}

void CommandLineModeTest::pickCarriesTheRealText()
{
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(bool, picked);
    name.replace(QStringLiteral("TAG"), processes->tag + QStringLiteral("pick"));

    QTemporaryDir dir;
    const QString program = dir.filePath(name);
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QProcess sleeper;
    sleeper.start(program, {QStringLiteral("600")});
    QVERIFY(sleeper.waitForStarted());
    const auto stop = qScopeGuard([&] {
        sleeper.kill();
        sleeper.waitForFinished();
    });

    TestHome home;
    TestForm form(home);
    form->Command10->click();
    form->Command11->click();
    const QList<QListWidgetItem*> found =
        form->List2->findItems(processNameForDisplay(name), Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    form->List2->scrollToItem(found.first());
    QTest::mouseClick(form->List2->viewport(), Qt::LeftButton, {},
                      form->List2->visualItemRect(found.first()).center());
    // The row keeps showing what it shows.
    QCOMPARE(found.first()->text(), processNameForDisplay(name));
    if (!picked) {
        QCOMPARE(form->TextUrls->text(), QString());
        QCOMPARE(form->Label1->text(), label);
        return;
    }
    QCOMPARE(form->TextUrls->text(), name);
    QCOMPARE(form->Label1->text(), label.isEmpty() ? QStringLiteral("1 running process matches") : label);
    if (!label.isEmpty())
        return; // what Add then says is the next test's

    // Added as "Not Found", the picked name finds its process: no alert.
    form->Command3->click();
    QCOMPARE(readBytes(watchListPath(home.programDir())),
             (name + QStringLiteral(" - Not Found  - Exact Match \r\n\r\n\r\n")).toUtf8());
    QVERIFY(!form->CheckRun());
}

void CommandLineModeTest::separatorInAPickedCommandLineIsRefused()
{
    TestHome home;
    const QByteArray list = "mine.bin - Not Found  - Exact Match \r\n\r\n\r\n";
    TestForm form(home, list);
    form->Command10->click();
    QTest::mouseClick(form->OptionCommandLine, Qt::LeftButton);
    form->Command11->click();
    // "python3 tool.py - --port 8080" is how such lines look; this test's
    // sleep has none, so the user types one onto a picked line.
    const QList<QListWidgetItem*> found = form->List2->findItems(
        processes->dir.filePath(processes->tag) + QStringLiteral(" 600"), Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    QTest::mouseClick(form->List2->viewport(), Qt::LeftButton, {},
                      form->List2->visualItemRect(found.first()).center());
    form->TextUrls->setFocus();
    form->TextUrls->end(false);
    QTest::keyClicks(form->TextUrls, QStringLiteral(" - --port 8080"));
    QCOMPARE(form->Label1->text(), QStringLiteral("Cannot be added: the name holds \" - \""));
    // The program box is judged as it is typed too.
    retype(form->TextUrls, processes->tag);
    QCOMPARE(form->Label1->text(), QStringLiteral("3 running processes match"));
    retype(form->Text1, QStringLiteral("/srv/start - now"));
    QCOMPARE(form->Label1->text(), QStringLiteral("Cannot be added: the program holds \" - \""));

    MessageBoxAnswerer boxes;
    form->Command3->click();
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY2(boxes.seen[0].text.contains(QStringLiteral("path of the program to start")),
             qPrintable(boxes.seen[0].text));
    QVERIFY2(boxes.seen[0].text.contains(QStringLiteral("\" - \"")), qPrintable(boxes.seen[0].text));
    QCOMPARE(form->List1->count(), 1);
    QCOMPARE(readBytes(watchListPath(home.programDir())), list);
    QCOMPARE(form->TextUrls->text(), processes->tag);
}
