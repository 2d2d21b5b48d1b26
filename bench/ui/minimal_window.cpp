// The floor sentrel's start-up is measured against: a Qt Widgets program that
// does nothing but show one empty top-level window. Whatever sentrel costs
// beyond this is ours; what this costs is Qt's and the X server's.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal window"));
    window.show();
    return app.exec();
}
