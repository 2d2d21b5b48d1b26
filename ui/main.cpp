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

namespace {

// For the whole bus connection, from the socket to our name: a live daemon
// needs a millisecond or two.
constexpr std::chrono::milliseconds BusTimeLimit(1000);

void printProblem(const QString& text)
{
    std::fprintf(stderr, "sentrel: %s\n", qPrintable(text));
}

} // namespace

int main(int argc, char** argv)
{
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

    // Where the list lives needs nothing of Qt's. A long list is read, put in
    // order and made into rows, and the font configuration is loaded, while Qt
    // connects to the display and the window is built. A second start reads
    // the list for nothing, which costs it no more than the read.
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
    const wardkeep::SingleInstance::Claim claim = instance.claim(busDeadline);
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
