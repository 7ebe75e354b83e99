#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#ifdef PELQUIN_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

// Every test binary owns one application object, so that timers, queued
// calls and (in the view folders) widgets behave as they do in the program.
// Tests of the logic folders get no widgets, as those folders have none.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleMock(&argc, argv);
    // Each test process gets settings, data and cache folders of its own, so
    // that tests running side by side never share the user's files or each
    // other's (the settings file of the program included).
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/pelquin-test-XXXXXX"));
    if (!home.isValid())
        return 2;
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString folder = home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(folder);
        qputenv(name, QFile::encodeName(folder));
    }
    TestApplication app(argc, argv);
    TestApplication::setApplicationName(QStringLiteral("pelquin-tests"));
    TestApplication::setOrganizationName(QStringLiteral("pelquin-tests"));
    return RUN_ALL_TESTS();
}
