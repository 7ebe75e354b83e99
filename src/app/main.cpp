/*
 * Runs two setup steps, then the application, whose result becomes the exit code.
 */
#include "app/PelquinApplication.h"
#include "platform/LargeBuffers.h"

#include <QApplication>

int main(int argc, char **argv)
{
    pelquin::keepLargeBuffersMapped();
    // Comes before QApplication, whose constructor already loads the platform plugin.
    PelquinApplication::choosePlatform();
    QApplication application(argc, argv);
    PelquinApplication pelquin(application);
    return pelquin.run();
}
