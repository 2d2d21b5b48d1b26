#include "CommandLineModeTest.h"

#include "UiTestSupport.h"

#include <Form1.h>
#include <WatchEntry.h>
#include <WatchListFile.h>

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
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
    QCOMPARE(again->List1->item(0)->text(),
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
    QVERIFY(form->alertRaised());
    QCOMPARE(form->currentEntry(), tagged("TAG-hook.py - found  - command line "));
    QVERIFY(rows(form->List2).contains(scriptLine));
}
