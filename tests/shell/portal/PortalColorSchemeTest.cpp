// "Как в системе" follows the desktop while the window is shown: a stand-in
// desktop portal on a private session bus changes its colour scheme, and the
// shell, which listens to the portal itself, recolours its window each way.
// Run on a bus of its own (dbus-run-session), never on the user's.

#include "common/AccountTestRig.h"
#include "common/DictationTestDoubles.h"
#include "common/ServiceHarness.h"
#include "common/TestSupport.h"

#include "editor/ContentView.h"
#include "shell/PelquinAppearance.h"
#include "shell/PelquinShell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHash>
#include <QProcess>
#include <QTest>

namespace {

constexpr int minute = 60000;

// The colour most of the window is painted in.
QColor background(const QImage &shot)
{
    QHash<QRgb, int> counts;
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            ++counts[image.pixel(x, y)];
    QRgb most = 0;
    int best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > best) {
            best = it.value();
            most = it.key();
        }
    return QColor(most);
}

class Portal
{
public:
    Portal()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(PELQUIN_PORTAL_STAND_IN), {});
    }
    ~Portal()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(minute))
            m_process.kill();
    }
    // Waits for the line and takes the output up to it.
    bool waitFor(const QByteArray &line)
    {
        const QByteArray whole = line + '\n';
        (void)QTest::qWaitFor(
            [&] {
                m_output += m_process.readAllStandardOutput();
                return m_output.contains(whole) || m_process.state() == QProcess::NotRunning;
            },
            minute);
        const qsizetype at = m_output.indexOf(whole);
        if (at < 0)
            return false;
        m_output.remove(0, at + whole.size());
        return true;
    }
    void send(uint scheme) { m_process.write(QByteArray::number(scheme) + '\n'); }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

TEST(PortalColorScheme, TheWindowFollowsTheDesktopBothWaysWhileShown)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through dbus-run-session";
    Portal portal;
    ASSERT_TRUE(portal.waitFor("ready")) << "the stand-in portal could not own its name";

    ServiceHarness h;
    AccountTestRig rig;
    PelquinShell::Dependencies deps;
    deps.account = rig.account.get();
    deps.activity = h.activity.get();
    deps.service = h.service.get();
    deps.settings = h.settings.get();
    deps.preferences = &rig.preferences; // no stored appearance: "system"
    deps.clock = &h.clock;
    // The workspace, past the first run, with the editor behind its pages.
    rig.preferences.setBool(QString::fromLatin1(PelquinShell::enteredWorkspaceKey), true);
    dictationtest::ToneMicrophone microphone;
    deps.makeEditor = [&] {
        ContentView::Dependencies editor;
        editor.service = h.service.get();
        editor.settings = h.settings.get();
        editor.dictation.audioInputFactory = microphone.factory();
        editor.dictation.recognizerProvider = std::make_shared<dictationtest::FakeProvider>();
        editor.languageDetector = [](const QString &, const QString &) {
            return std::optional<SpeechLanguageSuggestion>();
        };
        editor.clock = &h.clock;
        return new ContentView(std::move(editor));
    };
    // No colour scheme handed in: the shell asks the desktop portal.
    PelquinShell shell(std::move(deps));
    shell.resize(PelquinShell::minimumWidth, PelquinShell::minimumHeight);
    shell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));

    const auto isDark = [&] { return background(shell.grab().toImage()).lightness() < 128; };
    ASSERT_FALSE(isDark()) << "the portal starts light";

    struct Step
    {
        uint scheme; // the portal's value: 1 dark, 2 light, 0 no preference
        bool dark;
        const char *shot;
    };
    for (const Step &step : {Step{1, true, "portal-dark.png"}, Step{2, false, "portal-light.png"},
                             Step{1, true, "portal-dark-again.png"}, Step{0, false, "portal-no-preference.png"}}) {
        portal.send(step.scheme);
        ASSERT_TRUE(portal.waitFor("sent " + QByteArray::number(step.scheme)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return isDark() == step.dark; }, minute))
            << "scheme " << step.scheme << ": the window stayed "
            << background(shell.grab().toImage()).name().toStdString();
        // The pages restyle their parts on the next turns of the event loop.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        shell.grab().save(pelquin::test::screenshotPath(QStringLiteral("shell/") + QLatin1String(step.shot)));
    }
}
