#include "tests/desktop/XdgAutostartTest.h"

#include "desktop/XdgAutostart.h"
#include "tests/support/FileBytes.h"
#include "tests/support/PipeWatchdog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace wardkeep;

namespace {

QString entryPath(const QTemporaryDir& home)
{
    return home.filePath(QStringLiteral("config/autostart/wardkeep-sentrel.desktop"));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

const QByteArray Ours = "[Desktop Entry]\nType=Application\nName=Wardkeep\nExec=/opt/wardkeep/sentrel\n";

} // namespace

void XdgAutostartTest::entryStartsTheProgramByItsPath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("blank and quote") << QStringLiteral("Pro gram \"q\"");
    QTest::newRow("the shell's characters") << QStringLiteral("$HOME `id` back\\slash 'x'");
}

void XdgAutostartTest::entryStartsTheProgramByItsPath()
{
    QFETCH(QString, folder);
    QTemporaryDir home;
    const QString program = QDir(home.filePath(folder)).filePath(QStringLiteral("sentrel"));
    const QString started = home.filePath(QStringLiteral("started"));
    // A stand-in sentrel that tells the path it was started by.
    writeFile(program, "#!/bin/sh\nprintf '%s' \"$0\" > '" + QFile::encodeName(started) + "'\n");
    QVERIFY(QFile::setPermissions(program,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Switched off in the desktop's own tool: enabling puts our entry in its place.
    const QString entry = entryPath(home);
    writeFile(entry, Ours + "Hidden=true\n");
    const XdgAutostart autostart(entry);
    QVERIFY(!autostart.isEnabled());
    QCOMPARE(autostart.enable(program), std::nullopt);
    QVERIFY(autostart.isEnabled());

    const QByteArray text = readBytes(entry);
    QVERIFY2(text.startsWith("[Desktop Entry]\n"), text.constData());
    const QList<QByteArray> lines = text.split('\n');
    for (const char* line :
         {"Type=Application", "Name=Wardkeep", "Icon=wardkeep", "X-GNOME-Autostart-enabled=true"})
        QVERIFY2(lines.contains(line), line);
    QVERIFY(!text.contains("Hidden"));
    // freedesktop.org's own checker finds nothing wrong with it...
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    QVERIFY(validate.waitForFinished(30000));
    QCOMPARE(validate.readAll(), QByteArray());
    QCOMPARE(validate.exitCode(), 0);
    // ...and a desktop's launcher (GLib's, as GNOME and Xfce start their
    // autostart entries) starts the program by exactly this path.
    QProcess launch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    launch.setProcessEnvironment(env);
    launch.start(QStringLiteral("gio"), {QStringLiteral("launch"), entry});
    QVERIFY(launch.waitForFinished(30000));
    QVERIFY2(launch.exitCode() == 0, launch.readAllStandardError().constData());
    QTRY_COMPARE_WITH_TIMEOUT(readBytes(started), QFile::encodeName(program), 15000);

    QCOMPARE(autostart.disable(), std::nullopt);
    QVERIFY(!QFileInfo::exists(entry));
    QVERIFY(!autostart.isEnabled());

    // A lone % would start a field code: it is written doubled (GLib's loader
    // still looks for the doubled name on disk, so GNOME skips such a folder).
    QCOMPARE(XdgAutostart::execValue(QStringLiteral("/opt/100% sure/sentrel")),
             QStringLiteral("\"/opt/100%% sure/sentrel\""));
}

void XdgAutostartTest::isEnabledReadsTheEntry_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("no entry") << "none" << QByteArray() << false;
    QTest::newRow("our entry") << "file" << Ours << true;
    QTest::newRow("Hidden=true") << "file" << Ours + "Hidden=true\n" << false;
    QTest::newRow("Hidden = true, CR LF")
        << "file" << QByteArray(Ours).replace("\n", "\r\n") + "Hidden = true\r\n"
        << false;
    QTest::newRow("Hidden=false") << "file" << Ours + "Hidden=false\n" << true;
    QTest::newRow("switched off in GNOME's way") << "file" << Ours + "X-GNOME-Autostart-enabled=false\n"
                                                 << false;
    QTest::newRow("Hidden in an action only") << "file" << Ours + "[Desktop Action x]\nHidden=true\n" << true;
    QTest::newRow("a link to an entry") << "link" << Ours << true;
    QTest::newRow("a folder") << "folder" << QByteArray() << false;
    // Read without waiting for a writer, or the window would never come.
    QTest::newRow("a named pipe") << "fifo" << QByteArray() << false;
}

void XdgAutostartTest::isEnabledReadsTheEntry()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, contents);
    QFETCH(bool, enabled);
    QTemporaryDir home;
    const QString entry = entryPath(home);
    QVERIFY(QDir().mkpath(QFileInfo(entry).path()));
    if (kind == QLatin1String("file")) {
        writeFile(entry, contents);
    } else if (kind == QLatin1String("link")) {
        const QString target = home.filePath(QStringLiteral("dotfiles/sentrel.desktop"));
        writeFile(target, contents);
        QVERIFY(QFile::link(target, entry));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(entry));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(entry).constData(), 0600), 0);
    }
    // Only for a regression: an open that blocks is let go, to fail below.
    PipeWatchdog watchdog(QFile::encodeName(entry), std::chrono::seconds(30));
    QCOMPARE(XdgAutostart(entry).isEnabled(), enabled);
    QVERIFY(!watchdog.fired());
}
