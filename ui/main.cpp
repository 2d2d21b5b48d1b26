#include "DataDirectory.h"
#include "Form1.h"
#include "MessageBox.h"
#include "ProgramDirectory.h"
#include "SessionBusProbe.h"
#include "SignalNotifier.h"
#include "SingleInstance.h"

#include <QApplication>

#include <cstdio>

namespace {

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
    // keep itself above the others, so run through XWayland unless the user chose.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    // A session bus that takes connections and never answers would hold the
    // start for a minute or more, in our check and in Qt's accessibility
    // bridge alike: this run does without it, and so do the programs it starts.
    const QByteArray busAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (wardkeep::probeSessionBus(busAddress, std::chrono::milliseconds(500)) ==
        wardkeep::BusAnswer::Silent) {
        printProblem(QStringLiteral("the session bus (%1) does not answer; running without it")
                         .arg(QString::fromLocal8Bit(busAddress.isEmpty() ? QByteArray("$XDG_RUNTIME_DIR/bus")
                                                                          : busAddress)));
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Sentrel 2.1"));
    app.setDesktopFileName(QStringLiteral("org.example.wardkeep"));
    // The window hides to the tray and refuses to close; only Exit ends the program.
    app.setQuitOnLastWindowClosed(false);

    // Decided before any window exists, so a second start shows nothing of its own.
    wardkeep::SingleInstance instance;
    const wardkeep::SingleInstance::Claim claim = instance.claim();
    if (claim.problem)
        printProblem(*claim.problem);
    if (!claim.first)
        return claim.problem ? 1 : 0;

    wardkeep::SignalNotifier processSignals;
    // Ending through the event loop lets every local loop return first: a list
    // write waiting in its pause goes ahead and completes while the stack unwinds.
    QObject::connect(&processSignals, &wardkeep::SignalNotifier::terminate, &app,
                     [] { QCoreApplication::exit(0); });

    const wardkeep::ProgramDirectory programDirectory = wardkeep::resolveProgramDirectory();
    const wardkeep::WatchListLocation listLocation = wardkeep::watchListDirectory(programDirectory.path);

    wardkeep::Form1::Setup setup;
    setup.programDirectory = programDirectory.path;
    setup.listDirectory = listLocation.directory;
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
    form.tellStartUpProblems();
    // A signal taken while a start-up message was open ended that message's
    // loop; the main loop would not know of it.
    if (processSignals.terminationRequested())
        return 0;
    return app.exec();
}
