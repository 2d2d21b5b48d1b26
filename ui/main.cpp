#include "desktop/DataDirectory.h"
#include "desktop/DisplayPlatform.h"
#include "desktop/FontConfigWarmUp.h"
#include "ui/Form1.h"
#include "ui/ListPreload.h"
#include "ui/MessageBox.h"
#include "desktop/ProgramDirectory.h"
#include "desktop/SessionBusProbe.h"
#include "desktop/SignalNotifier.h"
#include "desktop/SingleInstance.h"

#include <wardkeep_config.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// For the whole bus connection, from the socket to our name: a live daemon
// needs a millisecond or two.
constexpr std::chrono::milliseconds BusTimeLimit(1000);

// How long a start at login waits for a panel's tray before it shows the
// window: panels often come up after the programs of a login.
constexpr std::chrono::seconds TrayPatience(10);

void printProblem(const QString& text)
{
    std::fprintf(stderr, "sentrel: %s\n", qPrintable(text));
}

struct Options
{
    bool tray = false;
    bool help = false;
};

// Our own options, read before Qt takes the rest (-platform, -display and
// the like): --help must answer where no display can be had.
Options readOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tray") == 0)
            options.tray = true;
        else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            options.help = true;
    }
    return options;
}

void printHelp()
{
    std::fputs("Usage: sentrel [--tray]\n"
               "Watches the running programs and raises an alert when one you care about has died,\n"
               "or has started. One sentrel runs per user: a second start shows the first one's\n"
               "window and ends.\n"
               "\n"
               "  --tray      start hidden in the notification area, as the start at login does;\n"
               "              a desktop without one gets the window after about 10 seconds.\n"
               "              A sentrel already running is left as it is.\n"
               "  -h, --help  show this help and end\n"
               "\n"
               "Qt's own options (-platform, -display, ...) are taken too. Help on the window:\n"
               "help.html beside the program, or sentrel(1).\n",
               stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = readOptions(argc, argv);
    if (options.help) {
        printHelp();
        return 0;
    }

    // Before anything else: a second start may ask this one to show itself
    // as soon as it can see it.
    if (const std::optional<QString> problem = wardkeep::SignalNotifier::install())
        printProblem(QStringLiteral("cannot handle termination signals: %1").arg(*problem));

    // Topmost alerts need an X11 window manager's help; Wayland lets no client
    // keep itself above the others, so run through XWayland where there is one,
    // unless the user chose.
    if (const QByteArray platform = wardkeep::displayPlatform(); !platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);

    // A session bus that takes connections and stalls at some step would hold
    // the start for 25 s or for ever, in our name request and in Qt's own
    // helpers alike. The whole connection, up to our name, gets one time limit;
    // past it this run does without the bus, and so do the programs it starts.
    const auto busDeadline = std::chrono::steady_clock::now() + BusTimeLimit;
    const QByteArray busAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const wardkeep::BusCheck bus = wardkeep::probeSessionBus(busAddress, busDeadline);
    if (bus.answer == wardkeep::BusAnswer::Silent || bus.answer == wardkeep::BusAnswer::Broken) {
        printProblem(QStringLiteral("the session bus (%1) %2; running without it")
                         .arg(QString::fromLocal8Bit(busAddress.isEmpty() ? QByteArray("$XDG_RUNTIME_DIR/bus")
                                                                          : busAddress),
                              bus.detail));
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }

    // Where the list lives needs nothing of Qt's. A long list is read and put
    // in order, and the font configuration is loaded, while Qt connects to the
    // display and the window is built. A second start reads the list for
    // nothing, which costs it no more than the read.
    const wardkeep::ProgramDirectory programDirectory = wardkeep::resolveProgramDirectory();
    const wardkeep::WatchListLocation listLocation = wardkeep::watchListDirectory(programDirectory.path);
    wardkeep::ListPreload listPreload(listLocation.directory);
    wardkeep::FontConfigWarmUp fonts;
    QApplication app(argc, argv);
    fonts.wait();
    app.setApplicationName(QStringLiteral("Sentrel 2.1"));
    app.setDesktopFileName(QStringLiteral(WARDKEEP_DESKTOP_ID));
    // The window hides to the tray and refuses to close; only Exit ends the program.
    app.setQuitOnLastWindowClosed(false);

    // Decided before any window exists, so a second start shows nothing of its own.
    wardkeep::SingleInstance instance;
    // A start at login leaves a sentrel that runs already as it is; any
    // other start brings its window to the front.
    const wardkeep::SingleInstance::Claim claim =
        instance.claim(busDeadline, options.tray ? wardkeep::SingleInstance::ShowRunning::No
                                                 : wardkeep::SingleInstance::ShowRunning::Yes);
    for (const QString& problem : claim.problems)
        printProblem(problem);
    if (!claim.first)
        return claim.problems.isEmpty() ? 0 : 1;

    wardkeep::SignalNotifier processSignals;
    // Ending through the event loop lets every local loop return first: a list
    // write waiting in its pause goes ahead and completes while the stack unwinds.
    QObject::connect(&processSignals, &wardkeep::SignalNotifier::terminate, &app,
                     [] { QCoreApplication::exit(0); });

    wardkeep::Form1::Setup setup;
    setup.programDirectory = programDirectory.path;
    setup.listDirectory = listLocation.directory;
    setup.listPreload = &listPreload;
    wardkeep::Form1 form(std::move(setup));
    QObject::connect(&form, &wardkeep::Form1::exitConfirmed, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(&instance, &wardkeep::SingleInstance::activationRequested, &form,
                     &wardkeep::Form1::showFromTray);
    QObject::connect(&processSignals, &wardkeep::SignalNotifier::showWindow, &form,
                     &wardkeep::Form1::showFromTray);
    form.startUp();
    if (options.tray)
        form.startInTray(TrayPatience);
    else
        form.show();
    for (const std::optional<QString>& problem : {programDirectory.problem, listLocation.problem}) {
        if (problem) {
            printProblem(*problem);
            wardkeep::showMessage(&form, *problem);
        }
    }
    // On standard error already, with the claim's other problems.
    if (claim.noLock)
        wardkeep::showMessage(&form, *claim.noLock);
    form.tellStartUpProblems();
    // A signal taken while a start-up message was open ended that message's
    // loop; the main loop would not know of it.
    if (processSignals.terminationRequested())
        return 0;
    return app.exec();
}
