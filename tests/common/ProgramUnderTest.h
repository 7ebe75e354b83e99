#pragma once

// The program an end-to-end test starts: the one named by PELQUIN_PROGRAM
// when it is set (make test runs the end-to-end tests a second time against
// the optimised build that make run starts), else the one built with the
// tests, whose path the test executable is compiled with.

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>

namespace pelquin::test {

inline QString programUnderTest(const char *builtWithTheTests)
{
    const QString given = qEnvironmentVariable("PELQUIN_PROGRAM");
    return given.isEmpty() ? QString::fromLocal8Bit(builtWithTheTests) : given;
}

// A failure message when the program is not there to be started.
inline QString programProblem(const QString &program)
{
    return QFileInfo(program).isExecutable()
               ? QString()
               : QStringLiteral("%1 is not built (make build makes it)").arg(program);
}

// The environment of a program run as a new user would: a home of its own
// (settings, data and cache under it), a session bus of its own, offscreen
// unless the caller names a display.
inline QProcessEnvironment programEnvironment(const QString &home, const QString &busAddress)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

} // namespace pelquin::test
