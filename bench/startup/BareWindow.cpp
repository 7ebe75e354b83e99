// The reference of bench_startup: a bare Qt window of the main window's
// size, as little as a Qt program shows.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.resize(1100, 760);
    window.show();
    return app.exec();
}
