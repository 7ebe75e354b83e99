// The full-screen prompter and the external display as the program draws
// them: this executable makes every process-wide setting of the program's
// start-up (PelquinApplication::choosePlatform() before the application
// object, the PelquinApplication constructor after it) and then counts the
// lit pixels where the script's words must be, on a 1920 px main screen and
// a 1280 px second screen, plain and mirrored.

#include "common/OffscreenScreens.h"
#include "common/ServiceHarness.h"
#include "common/WordArea.h"

#include "app/PelquinApplication.h"
#include "overlay/ExternalDisplayView.h"
#include "remote/ExternalDisplayController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>

namespace {

// Before the test main makes the application, as main() does before its own.
const bool startedLikeTheProgram = [] {
    const bool screens = configureOffscreenScreens(
        R"([{"name": "Main", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96},
            {"name": "Second", "x": 1920, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96}])");
    PelquinApplication::choosePlatform();
    return screens;
}();

// Many lines of words in the large type.
QString script()
{
    QStringList words;
    for (int i = 0; i < 120; ++i)
        words << QStringLiteral("Слово%1").arg(i) << QStringLiteral("reading");
    return words.join(QLatin1Char(' '));
}

// The view of a panel, its grab and the lit share of its word area.
struct Shown
{
    QImage image;
    QRect area;
    int lit = 0;
};

Shown shownIn(PrompterPanel *panel)
{
    Shown shown;
    if (!panel)
        return shown;
    auto *view = panel->findChild<ExternalDisplayView *>();
    if (!view)
        return shown;
    shown.image = panel->grab().toImage();
    shown.area = wordarea::shownRect(*view).translated(view->mapTo(panel, QPoint(0, 0)));
    shown.lit = wordarea::litPixels(shown.image, shown.area);
    return shown;
}

} // namespace

TEST(StartupDisplay, FullScreenAndExternalDisplayDrawTheWords)
{
    ASSERT_TRUE(startedLikeTheProgram);
    PelquinApplication program(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_EQ(QGuiApplication::screens().size(), 2);

    const QString shots = qEnvironmentVariable("PELQUIN_SCREENSHOT_DIR");
    for (const bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "mirrored" : "plain");
        ServiceHarness h(ListeningMode::classic);
        h.settings->setOverlayMode(OverlayMode::fullscreen);
        h.settings->setExternalDisplayMode(mirrored ? ExternalDisplayMode::mirror : ExternalDisplayMode::teleprompter);
        h.settings->setMirrorAxis(MirrorAxis::horizontal);
        ASSERT_TRUE(h.service->session().readText(script()));
        QCoreApplication::processEvents();

        struct Output
        {
            const char *name;
            PrompterPanel *panel;
            int width;
        };
        const Output outputs[] = {
            {"fullscreen", h.service->overlayController()->panel(), 1920},
            {mirrored ? "external-mirrored" : "external-plain",
             h.service->session().externalDisplayController()->panel(), 1280},
        };
        for (const Output &output : outputs) {
            SCOPED_TRACE(output.name);
            ASSERT_NE(output.panel, nullptr);
            EXPECT_EQ(output.panel->width(), output.width);
            const Shown shown = shownIn(output.panel);
            ASSERT_FALSE(shown.area.isEmpty());
            if (!shots.isEmpty())
                shown.image.save(
                    QDir(shots).filePath(QStringLiteral("startup-%1.png").arg(QLatin1String(output.name))));
            // A few lines of 96 px words light far more than 2 % of the area;
            // the next word's underline alone lights well under it.
            EXPECT_GT(shown.lit, shown.area.width() * shown.area.height() / 50)
                << shown.lit << " lit pixels in " << shown.area.width() << "x" << shown.area.height();
        }
        ASSERT_TRUE(closeSessionForTest(*h.service));
    }
}
