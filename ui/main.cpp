#include "Form1.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Topmost alerts need an X11 window manager's help; Wayland lets no client
    // keep itself above the others, so run through XWayland unless the user chose.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Sentrel 2.1"));
    app.setDesktopFileName(QStringLiteral("org.example.wardkeep"));
    // The window hides to the tray and refuses to close; only Exit ends the program.
    app.setQuitOnLastWindowClosed(false);

    wardkeep::Form1::Setup setup;
    setup.programDirectory = QCoreApplication::applicationDirPath();
    wardkeep::Form1 form(std::move(setup));
    QObject::connect(&form, &wardkeep::Form1::exitConfirmed, &app, [] { QCoreApplication::exit(0); });
    form.startUp();
    form.show();
    return app.exec();
}
