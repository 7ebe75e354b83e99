#include "app/PelquinApplication.h"

#include <QApplication>

int main(int argc, char **argv)
{
    PelquinApplication::choosePlatform();
    QApplication application(argc, argv);
    PelquinApplication pelquin(application);
    return pelquin.run();
}
