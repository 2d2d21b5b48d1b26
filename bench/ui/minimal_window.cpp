// The floor sentrel's start-up is measured against: a Qt Widgets program that
// does nothing but show one top-level window holding one empty list box (the
// control sentrel's watch list is), WIDTHxHEIGHT when given so. Whatever
// sentrel costs beyond this is ours; what this costs is Qt's and the X
// server's.
#include <QApplication>
#include <QListWidget>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal window"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QListWidget(&window));
    const QStringList size = argc > 1 ? QString::fromLocal8Bit(argv[1]).split(u'x') : QStringList();
    if (size.size() == 2)
        window.resize(size[0].toInt(), size[1].toInt());
    window.show();
    return app.exec();
}
