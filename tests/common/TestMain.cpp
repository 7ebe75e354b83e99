#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>

// Every test binary owns one QApplication so widgets, timers and queued
// calls behave as they do in the program.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleMock(&argc, argv);
    // Keep tests away from the user's own settings and data folders.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pelquin-tests"));
    QApplication::setOrganizationName(QStringLiteral("pelquin-tests"));
    return RUN_ALL_TESTS();
}
