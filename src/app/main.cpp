#include <QApplication>
#include <QMainWindow>

#include <cstdlib>

int main(int argc, char **argv)
{
    // Prompter windows are placed and stacked by the program, which Wayland
    // does not allow; run through XWayland unless told otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelquin"));
    QApplication::setOrganizationName(QStringLiteral("Pelquin"));
    QApplication::setDesktopFileName(QStringLiteral("pelquin"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Pelquin"));
    window.resize(1120, 760);
    window.show();
    return app.exec();
}
