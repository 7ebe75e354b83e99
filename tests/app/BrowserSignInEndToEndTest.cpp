// Browser sign-in through the desktop: the program's desktop entry installed
// in a home of the test's own, a "browser" script that fetches the authorize
// page and opens the address it is sent to, and the real pelquin executable
// started by the desktop for the pelquin-auth address, handing it to the
// running instance over the session bus.
#include "common/ProgramUnderTest.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using pelquin::test::deadlineMs;

namespace {

// SetUp builds env step by step and each process gets it as it stands when that process is
// prepared, so the order matters: the display and the bus must have reported their addresses
// before anything that uses them starts. A fatal failure in SetUp skips the test body, but
// TearDown still runs.
class BrowserSignIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pelquin::test::programProblem(program).isEmpty()) << pelquin::test::programProblem(program).toStdString();
        ASSERT_TRUE(home.isValid());
        for (const char *folder : {"config", "data", "cache", "run", "bin", "share"})
            QDir().mkpath(home.filePath(QString::fromLatin1(folder)));
        // A runtime directory has to be private to its user (mode 0700), while mkpath leaves the
        // mode to the umask.
        QFile::setPermissions(home.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        // No system handlers: web addresses go to $BROWSER, pelquin-auth to our entry.
        env.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("share")));
        // These two would let the xdg tools pick a desktop's own opener, which need not look at
        // $BROWSER.
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        env.remove(QStringLiteral("DESKTOP_SESSION"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

        // A display.
        xvfb.setProgram(QStringLiteral("Xvfb"));
        // With -displayfd 1, Xvfb picks a free display number and writes it to its standard output
        // once it accepts clients. Waiting for that line therefore covers both readiness and the
        // number: "99" becomes DISPLAY=":99".
        xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                           QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp")});
        xvfb.start();
        ASSERT_TRUE(xvfb.waitForStarted(deadlineMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return xvfb.canReadLine(); }, deadlineMs));
        env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromUtf8(xvfb.readLine()).trimmed());

        // A session bus with the system password store on it.
        bus.setProgram(QStringLiteral("dbus-daemon"));
        // --nofork keeps the daemon a direct child, so that TearDown can kill it. Its socket lies
        // in the temporary home, and the address printed on standard output is known only after
        // the start.
        bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                          QStringLiteral("--address=unix:dir=") + home.path()});
        bus.setProcessEnvironment(env);
        bus.start();
        ASSERT_TRUE(bus.waitForStarted(deadlineMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return bus.canReadLine(); }, deadlineMs));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.readLine()).trimmed());
        keyring.setProcessEnvironment(env);
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        ASSERT_TRUE(keyring.waitForStarted(deadlineMs));
        keyring.write("pw");
        // --unlock reads the password up to the end of its input, so the daemon would go on
        // waiting if the channel stayed open.
        keyring.closeWriteChannel();

        // The desktop entry, as a user installs it.
        QProcess install;
        install.setProcessEnvironment(env);
        install.start(QStringLiteral(PELQUIN_SOURCE_DIR "/tools/install-desktop.sh"), {program});
        ASSERT_TRUE(install.waitForFinished(60000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().constData();
        QProcess query;
        query.setProcessEnvironment(env);
        query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                 QStringLiteral("x-scheme-handler/pelquin-auth")});
        ASSERT_TRUE(query.waitForFinished(deadlineMs));
        // A registration that did not take effect stops here, instead of showing up later as a
        // callback that never arrives.
        ASSERT_EQ(QString::fromUtf8(query.readAllStandardOutput()).trimmed(), QStringLiteral("app.pelquin.Pelquin.desktop"));

        // The browser: fetch the page, follow where it sends the user.
        const QString browser = home.filePath(QStringLiteral("bin/browser"));
        QFile script(browser);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // curl does not follow the redirect: it prints the headers and drops the body, and sed
        // keeps the Location value. HTTP header lines end in CR LF, so without tr the address
        // would carry a trailing carriage return. With no redirect the script exits 1 and opens
        // nothing.
        script.write("#!/bin/sh\n"
                     "location=$(curl -s -o /dev/null -D - \"$1\" | sed -n 's/^[Ll]ocation: *//p' | tr -d '\\r')\n"
                     "[ -n \"$location\" ] || exit 1\n"
                     "exec xdg-open \"$location\"\n");
        // The file must be closed before it is run: Linux refuses to execute a file that is still
        // open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("BROWSER"), browser);
    }

    void TearDown() override
    {
        // Clients go before the bus and the display they use. The state check passes over
        // processes that never started because SetUp stopped early.
        for (QProcess *process : {&probe, &keyring, &bus, &xvfb}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(deadlineMs);
            }
        }
    }

    void startProbe(const QString &mode)
    {
        probe.setProcessEnvironment(env);
        // Only standard output is left for waitForLine to read; the probe's errors go straight to
        // the test's own standard error.
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral(PELQUIN_SIGN_IN_PROBE), {mode});
        ASSERT_TRUE(probe.waitForStarted(deadlineMs));
    }

    // The probe's next line that starts with prefix (lines of other kinds may
    // come in between, in any order).
    QString waitForLine(const QString &prefix, int timeoutMs = 60000)
    {
        // Counts the calls for each prefix, so that a repeated call moves on to the next match.
        // The second call with "callback" has wanted = 1: the first matching line compares 0 and
        // is passed over, the second compares 1 and is returned. The count rises even when the
        // wait times out.
        const int wanted = asked[prefix]++;
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                // Lines of other kinds are kept, since a later call may ask for them. Each poll
                // scans from the start again, which is why seen begins at 0 every time.
                while (probe.canReadLine())
                    lines << QString::fromUtf8(probe.readLine()).trimmed();
                int seen = 0;
                for (const QString &line : std::as_const(lines)) {
                    if (line.startsWith(prefix) && seen++ == wanted) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        // Empty after a timeout, which then fails the caller's comparison.
        return found;
    }

    // Gives -1 for a timeout or a crash, so neither can pass for exit code 0. The wait blocks this
    // process, but the probe runs in its own and its output stays readable afterwards.
    int runPelquin(const QStringList &arguments)
    {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(program, arguments);
        if (!second.waitForFinished(deadlineMs))
            return -1;
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    const QString program = pelquin::test::programUnderTest(PELQUIN_EXECUTABLE);
    QTemporaryDir home;
    QProcessEnvironment env;
    // Declared after home and so destroyed before it: the folder is removed only once these
    // processes are gone.
    QProcess xvfb, bus, keyring, probe;
    QStringList lines;
    QHash<QString, int> asked;
};

TEST_F(BrowserSignIn, EndsSignedInAndIgnoresAStrayCallback)
{
    startProbe(QStringLiteral("success"));
    EXPECT_EQ(waitForLine(QStringLiteral("waiting-for-browser")), QStringLiteral("waiting-for-browser=1"));
    EXPECT_EQ(waitForLine(QStringLiteral("callback")), QStringLiteral("callback taken exchanges=0"))
        << qPrintable(lines.join(QLatin1Char('\n')));
    // The user's name varies after "user-", so only the fixed beginning and end of the line are
    // compared.
    const QString result = waitForLine(QStringLiteral("signed-in="));
    EXPECT_TRUE(result.startsWith(QStringLiteral("signed-in=1 user=user-"))) << qPrintable(result);
    EXPECT_TRUE(result.endsWith(QStringLiteral("busy=0 error=[]"))) << qPrintable(result);

    // A second callback, once the attempt is over, is handed over and refused.
    EXPECT_EQ(runPelquin({QStringLiteral("pelquin-auth://callback/success?code=stray")}), 0);
    // Exit code 0 above tells only that the address was handed over; the refusal shows in the
    // probe's second callback line. The count is still 1, from the sign-in itself, so the stray
    // code was not exchanged.
    EXPECT_EQ(waitForLine(QStringLiteral("callback")), QStringLiteral("callback refused exchanges=1"));
}

// A cancel also comes back as a callback that is taken. It differs in how it ends: no user, no
// longer busy, and nothing between the error brackets.
TEST_F(BrowserSignIn, CancelledOnThePageEndsSignedOutWithoutMessage)
{
    startProbe(QStringLiteral("cancelled"));
    EXPECT_EQ(waitForLine(QStringLiteral("callback")), QStringLiteral("callback taken exchanges=0"))
        << qPrintable(lines.join(QLatin1Char('\n')));
    EXPECT_EQ(waitForLine(QStringLiteral("signed-in=")), QStringLiteral("signed-in=0 user=none busy=0 error=[]"));
}

} // namespace
