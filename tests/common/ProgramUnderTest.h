#pragma once

// The program an end-to-end test starts: the one named by PELQUIN_PROGRAM
// when it is set (make test runs the end-to-end tests a second time against
// the optimised build that make run starts), else the one built with the
// tests, whose path the test executable is compiled with.

#include <QFileInfo>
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

} // namespace pelquin::test
