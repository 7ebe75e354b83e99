// The prompter preferences page over a service on its own settings: its
// navigation and reset note, the sections' rows and their effects on the
// settings and on an open prompter window.

#include "preferences/PelquinPrompterPreferences.h"

#include "common/ServiceHarness.h"
#include "core/NotchSettings.h"
#include "overlay/NotchOverlayController.h"
#include "overlay/PrompterPanel.h"
#include "preferences/PelquinPreferencesRows.h"
#include "preferences/PelquinPreferencesValues.h"
#include "preferences/PelquinSettingControls.h"
#include "preferences/PelquinSettingsPreview.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QFontInfo>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QTest>
#include <QToolButton>

namespace {

// The tests act on a live page as a user would: they find widgets by object name, click them, and
// then check the stored settings, the navigation object and the overlay window. Each page is built
// by make() from the fixture's harness and navigation, so it works on the same settings object
// that the test reads back. The navigation lives in the fixture, so the chosen section outlasts
// any single page. Changes reach the page through queued events, so a test has to pump the event
// loop before it looks at the result. Tests that open a prompter window end by closing its
// session.
class Page : public ::testing::Test
{
protected:
    // Section, microphones and settings that the page should open with have to be set before this
    // call; whatever changes later reaches the page through signals and needs another pass of the
    // event loop.
    std::unique_ptr<PelquinPrompterPreferences> make()
    {
        PelquinPrompterPreferences::Dependencies deps;
        deps.settings = h.settings.get();
        deps.service = h.service.get();
        // The callback returns the fixture's list as it stands when called, so a test can replace
        // the list after the fixture is built and before it makes a page.
        deps.microphones = [this] { return microphones; };
        // Only these two languages count as having a model on the page. Any other stored locale,
        // such as de-DE, takes the route for a language without one.
        deps.languages = {{QStringLiteral("en-US"), QStringLiteral("английский (США)")},
                          {QStringLiteral("ru-RU"), QStringLiteral("русский (Россия)")}};
        auto page = std::make_unique<PelquinPrompterPreferences>(navigation, [this] { ++backs; }, std::move(deps));
        // The size is fixed before the page is shown, so layout does not depend on the platform's
        // default window size. Tests that need scrolling shrink the height to 520 afterwards.
        page->resize(1120, 900);
        page->show();
        QCoreApplication::processEvents();
        return page;
    }

    // Clicks a control of the page and lets a rebuilt section settle.
    static void click(QWidget *widget)
    {
        // A fatal assertion returns from this helper alone, so after a null widget the calling
        // test carries on with the failure recorded. The macro also requires the function to
        // return void.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
        // A click can queue work that itself queues more, as when a section is rebuilt; the second
        // pass picks up what was still waiting after the first.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    template <typename T = QWidget>
    static T *find(QWidget *page, const QString &name)
    {
        // The search goes through all descendants and yields null when nothing has both the type
        // and the name. Tests use that null to prove that a row or section is absent.
        return page->findChild<T *>(name);
    }

    bool openPrompter()
    {
        // The pages must be set before reading starts. The result is true only if the read was
        // accepted and the overlay is really showing, so callers can assert on it before touching
        // the panel.
        h.service->setPages({QStringLiteral("Первая страница для показа")});
        return h.service->readCurrentPage() && h.service->overlayController()->isShowing();
    }

    ServiceHarness h;
    // Shared by the pages a test makes one after another, which is how a second page learns the
    // section chosen on the first.
    PelquinPreferencesNavigation navigation;
    QList<AudioInputDevice> microphones;
    // Raised by the callback handed to the page, so a test can tell that the back button fired
    // exactly once.
    int backs = 0;
};

// Two lifetimes are told apart here: the section belongs to the navigation and survives the page,
// while the reset note ends as soon as another section is chosen.
TEST_F(Page, SectionIsKeptAcrossANewPageAndTheResetNoteLivesUntilTheSectionChanges)
{
    EXPECT_EQ(navigation.section(), PelquinPreferencesSection::text);
    EXPECT_EQ(navigation.connection(), SettingsTab::external);
    {
        // The inner scope destroys the first page before the second is made, so the window section
        // found later can only have come from the navigation.
        auto page = make();
        EXPECT_NE(find(page.get(), QStringLiteral("section_text")), nullptr);
        click(find(page.get(), QStringLiteral("tab_window")));
        EXPECT_NE(find(page.get(), QStringLiteral("section_window")), nullptr);
        click(find(page.get(), QStringLiteral("preferencesBack")));
        EXPECT_EQ(backs, 1);
    }
    auto page = make();
    EXPECT_NE(find(page.get(), QStringLiteral("section_window")), nullptr);
    EXPECT_FALSE(find(page.get(), QStringLiteral("resetNote"))->isVisible());

    click(find(page.get(), QStringLiteral("tab_reading")));
    click(find(page.get(), QStringLiteral("resetSection")));
    EXPECT_TRUE(page->isResetMessageShown());
    EXPECT_TRUE(find(page.get(), QStringLiteral("resetNote"))->isVisible());
    // The tab already shown changes nothing.
    int changes = 0;
    // Connected after the reading tab is already chosen, so the counter sees only what the
    // repeated click causes.
    QObject::connect(&navigation, &PelquinPreferencesNavigation::sectionChanged, [&] { ++changes; });
    click(find(page.get(), QStringLiteral("tab_reading")));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(find(page.get(), QStringLiteral("resetNote"))->isVisible());

    click(find(page.get(), QStringLiteral("tab_connections")));
    EXPECT_FALSE(page->isResetMessageShown());
    // Coming back to the section that was reset must not bring the note back; leaving it has
    // cleared the state for good.
    click(find(page.get(), QStringLiteral("tab_reading")));
    EXPECT_FALSE(find(page.get(), QStringLiteral("resetNote"))->isVisible());
}

// For each section the store is filled with unusual values, the section is reset, and the store is
// compared before and after. Keys of the section must hold defaults and the others must be
// untouched.
TEST_F(Page, ResetOfEachSectionWritesItsDefaultsAndLeavesTheRest)
{
    NotchSettings &s = *h.settings;
    // Everything away from its default.
    auto scatter = [&] {
        // Called anew for every case, because the preceding reset has already put part of these
        // settings back to their defaults.
        s.setFontFamilyPreset(FontFamilyPreset::mono);
        s.setFontSizePreset(FontSizePreset::xs);
        s.setCustomFontSize(40);
        s.setFontColorPreset(FontColorPreset::blue);
        s.setCueColorPreset(FontColorPreset::pink);
        s.setCueBrightness(CueBrightness::bright);
        s.setSpeechLocale(QStringLiteral("ru-RU"));
        s.setListeningMode(ListeningMode::wordTracking);
        s.setSpeechEngine(SpeechEngine::local);
        s.setLocalModelFilename(QStringLiteral("base.bin"));
        s.setSelectedMicUID(QStringLiteral("usb-mic"));
        s.setScrollSpeed(5);
        s.setOverlayMode(OverlayMode::floating);
        s.setNotchWidth(700);
        s.setTextAreaHeight(400);
        s.setNotchDisplayMode(NotchDisplayMode::fixedDisplay);
        s.setPinnedScreenID(77);
        s.setFullscreenScreenID(78);
        s.setFollowCursorWhenUndocked(true);
        s.setFloatingGlassEffect(true);
        s.setGlassOpacity(0.5);
        s.setOverlayTransparency(true);
        s.setOverlayTransparencyOpacity(0.5);
        s.setBackgroundOpacity(0.3);
        s.setHideFromScreenShare(false);
        s.setReadingPosition(ReadingPosition::nearTop);
        s.setShowParagraphDividers(true);
        s.setShowLastSpokenWords(false);
        s.setKeepScreenAwake(true);
        s.setShowElapsedTime(false);
        s.setAutoNextPage(true);
        s.setAutoNextPageDelay(5);
        s.setExternalDisplayMode(ExternalDisplayMode::mirror);
        s.setExternalScreenID(79);
        s.setMirrorAxis(MirrorAxis::vertical);
        s.setBrowserServerEnabled(true);
        s.setBrowserServerPort(8000);
        s.setDirectorModeEnabled(true);
        s.setDirectorServerPort(8100);
    };
    struct Case
    {
        // The section to reset, paired with the store keys that the reset is allowed to change. A
        // key missing from the list must keep its value exactly.
        PelquinPreferencesSection section;
        QStringList writtenKeys;
    };
    // Some settings close to a section are left out of its list and so must survive its reset: the
    // local model's file name, the glass opacity, the chosen screens, the mirror axis and both
    // server ports.
    const QList<Case> cases = {
        {PelquinPreferencesSection::text,
         {"fontFamilyPreset", "fontSizePreset", "pelquin.prompter.fontSize", "fontColorPreset", "cueColorPreset",
          "cueBrightness"}},
        {PelquinPreferencesSection::voice,
         {"speechLocale", "listeningMode", "speechEngine", "selectedMicUID", "scrollSpeed"}},
        {PelquinPreferencesSection::window,
         {"overlayMode", "notchWidth", "textAreaHeight", "notchDisplayMode", "followCursorWhenUndocked",
          "floatingGlassEffect", "overlayTransparency", "pelquin.prompter.backgroundOpacity", "hideFromScreenShare"}},
        {PelquinPreferencesSection::reading,
         {"readingPosition", "showParagraphDividers", "showLastSpokenWords", "keepScreenAwake", "showElapsedTime",
          "autoNextPage", "autoNextPageDelay"}},
        {PelquinPreferencesSection::connections,
         {"externalDisplayMode", "browserServerEnabled", "directorModeEnabled"}},
    };
    // An empty store makes the settings fall back to their built-in defaults, which gives a
    // reference that does not repeat the numbers. The store is declared first so that it outlives
    // the settings reading from it.
    MemoryPreferencesStore fresh;
    const NotchSettings defaults(&fresh);
    for (const Case &c : cases) {
        // Adds the section's name to any failure below, since the same checks run once per
        // section.
        SCOPED_TRACE(PelquinPreferencesSections::rawValue(c.section).toStdString());
        scatter();
        QList<bool> servers;
        QList<bool> awake;
        // The handlers are attached after the scatter, so they record only the assignments that
        // the reset itself makes.
        auto a = QObject::connect(&s, &NotchSettings::browserServerEnabledAssigned, [&](bool on) { servers << on; });
        auto b = QObject::connect(&s, &NotchSettings::directorModeEnabledAssigned, [&](bool on) { servers << on; });
        auto k = QObject::connect(&s, &NotchSettings::keepScreenAwakeAssigned, [&](bool on) { awake << on; });
        // Taken after the scatter and before the reset, so any difference between the two
        // snapshots is the reset's doing.
        const QJsonObject before = h.store.snapshot();
        PelquinPreferencesValues::reset(c.section, s, h.service->overlayController());
        // The handlers append to lists that live for one pass of the loop, while the settings
        // object lives on. They have to be cut before the next scatter assigns the same settings.
        QObject::disconnect(a);
        QObject::disconnect(b);
        QObject::disconnect(k);
        const QJsonObject after = h.store.snapshot();
        // Walking the later snapshot also catches a key that the reset added by mistake: its
        // earlier value is undefined, which equals no stored value.
        for (const QString &key : after.keys()) {
            if (c.writtenKeys.contains(key))
                continue;
            EXPECT_EQ(before.value(key), after.value(key)) << key.toStdString() << " must not change";
        }
        // What was written reads as on a first launch.
        const NotchSettings reloaded(&h.store);
        // A reset key must still be in the store. Resetting means writing the default, so a reset
        // that removed the key would fail here.
        for (const QString &key : c.writtenKeys) {
            const char *name = nullptr;
            Q_UNUSED(name);
            EXPECT_TRUE(after.contains(key)) << key.toStdString();
        }
        switch (c.section) {
        case PelquinPreferencesSection::text:
            EXPECT_EQ(reloaded.customFontSize(), 0); // the preset decides again
            // The scatter had set a custom size of 40 over the xs preset. Once the custom size is
            // 0, the effective size must equal that of settings on an empty store.
            EXPECT_EQ(reloaded.effectiveFontSize(), defaults.effectiveFontSize());
            EXPECT_EQ(reloaded.fontColorPreset(), FontColorPreset::white);
            EXPECT_EQ(reloaded.cueBrightness(), CueBrightness::dim);
            break;
        case PelquinPreferencesSection::voice:
            EXPECT_EQ(reloaded.speechEngine(), SpeechEngine::apple);
            EXPECT_EQ(reloaded.selectedMicUID(), QString());
            EXPECT_EQ(reloaded.scrollSpeed(), 3.0);
            // The engine goes back to its default but the chosen model file stays, so switching to
            // the local engine again finds the earlier choice.
            EXPECT_EQ(reloaded.localModelFilename(), QStringLiteral("base.bin"));
            break;
        case PelquinPreferencesSection::window:
            EXPECT_EQ(reloaded.overlayMode(), OverlayMode::pinned);
            EXPECT_EQ(reloaded.notchWidth(), 340);
            EXPECT_EQ(reloaded.textAreaHeight(), 180);
            EXPECT_TRUE(reloaded.hideFromScreenShare());
            // 0.5 and, below, screen 77 are the scattered values: turning the glass effect and the
            // display mode back does not erase the details stored for them.
            EXPECT_EQ(reloaded.glassOpacity(), 0.5);
            EXPECT_EQ(reloaded.pinnedScreenID(), 77u);
            break;
        case PelquinPreferencesSection::reading:
            EXPECT_EQ(reloaded.autoNextPageDelay(), 3);
            EXPECT_EQ(awake, QList<bool>{false}); // an open prompter lets the screen sleep again
            break;
        case PelquinPreferencesSection::connections:
            // The comparison is exact, so the reset has to assign each of the two switches once,
            // with false; a repeated assignment would fail too.
            EXPECT_EQ(servers, (QList<bool>{false, false})); // both servers are told to stop
            EXPECT_EQ(reloaded.externalDisplayMode(), ExternalDisplayMode::off);
            // Port 8000 comes from the scatter. The server is switched off but keeps its port for
            // the next time.
            EXPECT_EQ(reloaded.browserServerPort(), 8000);
            EXPECT_EQ(reloaded.mirrorAxis(), MirrorAxis::vertical);
            break;
        }
    }
}

TEST_F(Page, PresentationSwitchMovesAnOpenWindowThroughTheController)
{
    NotchSettings &s = *h.settings;
    // No window: only the setting changes.
    s.setFollowCursorWhenUndocked(true);
    // With nothing showing, the call stores the new mode and leaves the follow-cursor flag alone.
    // The open window below behaves differently and clears that flag.
    PelquinPreferencesValues::setPresentation(OverlayMode::floating, s, h.service->overlayController());
    EXPECT_EQ(s.overlayMode(), OverlayMode::floating);
    EXPECT_TRUE(s.followCursorWhenUndocked());
    EXPECT_FALSE(h.service->overlayController()->isShowing());

    // An open window moves at once; the controller stores the mode and stops following the cursor.
    ASSERT_TRUE(openPrompter());
    // The page is made while the window is already open, so its placement buttons act on a running
    // prompter from the first click.
    auto page = make();
    click(find(page.get(), QStringLiteral("tab_window")));
    click(find(page.get(), QStringLiteral("placement_pinned")));
    EXPECT_EQ(s.overlayMode(), OverlayMode::pinned);
    EXPECT_FALSE(s.followCursorWhenUndocked());
    EXPECT_TRUE(h.service->overlayController()->isShowing());

    // A window reset with a floating window open switches it back to pinned through the controller.
    click(find(page.get(), QStringLiteral("placement_floating")));
    ASSERT_EQ(s.overlayMode(), OverlayMode::floating);
    s.setFollowCursorWhenUndocked(true);
    click(find(page.get(), QStringLiteral("resetSection")));
    EXPECT_EQ(s.overlayMode(), OverlayMode::pinned);
    // The reset moves the window without closing it: the prompter must still be showing once the
    // mode has changed.
    EXPECT_TRUE(h.service->overlayController()->isShowing());
    // The section is rebuilt by the change of mode, and the placement buttons have to be there
    // again afterwards.
    EXPECT_FALSE(find<QAbstractButton>(page.get(), QStringLiteral("placement_pinned")) == nullptr);
    ASSERT_TRUE(closeSessionForTest(*h.service));
}

// The slider counts steps, not points: the width is the minimum plus ten times its value, so value
// 7 means 70 points above the minimum. Starting at the minimum width puts it at 0.
TEST_F(Page, WidthSliderResizesTheOpenWindowInTenPointSteps)
{
    h.settings->setOverlayMode(OverlayMode::floating);
    h.settings->setNotchWidth(NotchSettings::minWidth);
    ASSERT_TRUE(openPrompter());
    auto page = make();
    click(find(page.get(), QStringLiteral("tab_window")));
    auto *row = find<PelquinRangeRow>(page.get(), QStringLiteral("range_width"));
    ASSERT_NE(row, nullptr);
    QSlider *slider = row->slider();
    ASSERT_EQ(slider->value(), 0);
    PrompterPanel *panel = h.service->overlayController()->panel();
    ASSERT_NE(panel, nullptr);
    // The starting width goes in first, so the first step of the slider has something to be
    // compared with.
    QList<double> widths{panel->frame().width()};
    // Holds the slider in its pressed state, so the steps that follow count as one drag, ended by
    // the release after the checks.
    slider->setSliderDown(true);
    while (slider->value() < slider->maximum()) {
        // Steps the slider as an arrow key would, and the loop ends at its maximum. Events are
        // pumped after each step so that the window is resized before its width is read.
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCoreApplication::processEvents();
        // The stored width follows the slider on every step, even after the window itself has run
        // out of room.
        EXPECT_DOUBLE_EQ(h.settings->notchWidth(), NotchSettings::minWidth + 10.0 * slider->value());
        widths << h.service->overlayController()->panel()->frame().width();
    }
    // The window follows each 10 pt step until the screen has no more room,
    // then keeps the largest width the screen allows.
    const double largest = widths.last();
    int grew = 0;
    for (int i = 1; i < widths.size(); ++i) {
        // Widths of 590, 600, 604 and 604 would pass: a full step of 10, a last partial step of 4
        // onto the largest width, then no growth. A shrinking window, or a short step that stops
        // below the largest width, fails.
        const double step = widths.at(i) - widths.at(i - 1);
        if (qFuzzyCompare(step, 10.0))
            ++grew;
        else
            EXPECT_TRUE(step >= 0 && step < 10 && qFuzzyCompare(widths.at(i), largest))
                << widths.at(i) << " after " << widths.at(i - 1);
        EXPECT_LE(widths.at(i), NotchSettings::maxWidth);
    }
    slider->setSliderDown(false);
    // The setting ends at the allowed maximum whatever the screen had room for, so the stored
    // width may be larger than the window on show.
    EXPECT_EQ(h.settings->notchWidth(), NotchSettings::maxWidth);
    // Guards against a window that hardly moves. Twenty full steps need at least 200 points of
    // room above the minimum width, so the test screen has to be wide enough.
    EXPECT_GE(grew, 20);
    ASSERT_TRUE(closeSessionForTest(*h.service));
}

// Each part changes one setting and checks which rows come or go: speed goes with word tracking,
// the model section comes with the local engine, and the width row gives way to a screen choice in
// fullscreen.
TEST_F(Page, RowsFollowTheSettingsTheyDependOn)
{
    auto page = make();
    click(find(page.get(), QStringLiteral("tab_voice")));
    EXPECT_NE(find(page.get(), QStringLiteral("range_speed")), nullptr);
    click(find(page.get(), QStringLiteral("mode_wordTracking")));
    EXPECT_EQ(h.settings->listeningMode(), ListeningMode::wordTracking);
    EXPECT_EQ(find(page.get(), QStringLiteral("range_speed")), nullptr);
    EXPECT_EQ(find(page.get(), QStringLiteral("localModelSection")), nullptr);
    click(find(page.get(), QStringLiteral("engine_local")));
    EXPECT_EQ(h.settings->speechEngine(), SpeechEngine::local);
    EXPECT_NE(find(page.get(), QStringLiteral("localModelSection")), nullptr);

    // The recognition check is closed to a running prompter.
    auto *check = find<QAbstractButton>(page.get(), QStringLiteral("checkRecognition"));
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isEnabled());
    ASSERT_TRUE(openPrompter());
    QCoreApplication::processEvents();
    // The button is looked up again after each change instead of reusing the pointer, because the
    // section may have been rebuilt in between.
    EXPECT_FALSE(find<QAbstractButton>(page.get(), QStringLiteral("checkRecognition"))->isEnabled());
    ASSERT_TRUE(closeSessionForTest(*h.service));
    QCoreApplication::processEvents();
    EXPECT_TRUE(find<QAbstractButton>(page.get(), QStringLiteral("checkRecognition"))->isEnabled());

    click(find(page.get(), QStringLiteral("tab_window")));
    // Set directly on the settings, without a click, so the page has to follow a change made
    // outside it.
    h.settings->setOverlayMode(OverlayMode::fullscreen);
    QCoreApplication::processEvents();
    EXPECT_EQ(find(page.get(), QStringLiteral("range_width")), nullptr);
    EXPECT_NE(find(page.get(), QStringLiteral("select_fullscreenScreen")), nullptr);

    click(find(page.get(), QStringLiteral("tab_connections")));
    auto *connection = find<PelquinSettingSelect>(page.get(), QStringLiteral("select_connection"));
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->currentTitle(), QStringLiteral("Внешний экран"));
    // The connection shown is also held by the navigation. Changing it there must swap the panel,
    // leaving the external one gone and not merely hidden.
    navigation.setConnection(SettingsTab::director);
    QCoreApplication::processEvents();
    EXPECT_NE(find(page.get(), QStringLiteral("connection_director")), nullptr);
    EXPECT_EQ(find(page.get(), QStringLiteral("connection_external")), nullptr);
}

// The list begins with the system choice under an empty id, then the connected devices. A stored
// id that matches none of them is added at the end as unavailable.
TEST_F(Page, MicrophoneChoicesKeepAnUnpluggedStoredDevice)
{
    // Both devices carry the same title on purpose, so the checks have to tell them apart by id.
    const QList<AudioInputDevice> two = {{1, QStringLiteral("usb-a"), QStringLiteral("USB")},
                                         {2, QStringLiteral("usb-b"), QStringLiteral("USB")}};
    struct Case
    {
        QList<AudioInputDevice> devices;
        QString stored;
        QStringList ids;
        QString lastTitle;
    };
    // In the third case the stored usb-b is already connected and must not be listed twice. In the
    // fourth, no devices and a stored "gone" give two entries: the empty id and "gone".
    const QList<Case> cases = {
        {{}, QString(), {QString()}, QStringLiteral("Как в системе")},
        {two, QString(), {QString(), QStringLiteral("usb-a"), QStringLiteral("usb-b")}, QStringLiteral("USB")},
        {two, QStringLiteral("usb-b"), {QString(), QStringLiteral("usb-a"), QStringLiteral("usb-b")}, QStringLiteral("USB")},
        {{}, QStringLiteral("gone"), {QString(), QStringLiteral("gone")},
         QStringLiteral("Ранее выбранный микрофон недоступен")},
    };
    for (const Case &c : cases) {
        const QList<PelquinSettingChoice> choices = PelquinPrompterPreferences::microphoneChoices(c.devices, c.stored);
        QStringList ids;
        for (const PelquinSettingChoice &choice : choices)
            ids << choice.id;
        EXPECT_EQ(ids, c.ids) << c.stored.toStdString();
        EXPECT_EQ(choices.last().title, c.lastTitle);
        EXPECT_EQ(choices.first().title, QStringLiteral("Как в системе"));
    }

    // On the page: the unplugged device is shown as chosen until another is chosen.
    h.settings->setSelectedMicUID(QStringLiteral("gone"));
    // The devices and the section are set before the page is made, so the select is filled with
    // them from the start.
    microphones = two;
    navigation.setSection(PelquinPreferencesSection::voice);
    auto page = make();
    auto *select = find<PelquinSettingSelect>(page.get(), QStringLiteral("select_microphone"));
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->currentTitle(), QStringLiteral("Ранее выбранный микрофон недоступен"));
    // Four entries: the system choice, the two connected devices and the missing one. Clearing the
    // stored id removes the last, which leaves three.
    EXPECT_EQ(select->choices().size(), 4);
    h.settings->setSelectedMicUID(QString());
    QCoreApplication::processEvents();
    // The same select is read again without a new lookup, so its choices have to be renewed in
    // place when the stored device changes.
    EXPECT_EQ(select->choices().size(), 3);
    EXPECT_EQ(h.settings->selectedMicUID(), QString());
}

// The voice section shows the recognition language select with the
// languages that have a model, and says which language is heard and that
// the script must be read in it; choosing another language stores it and
// the note follows. A stored language without a model is named as such.
TEST_F(Page, VoiceSectionShowsAndSelectsTheRecognitionLanguage)
{
    h.settings->setSpeechLocale(QStringLiteral("en-US"));
    auto page = make();
    // The section is switched after the page exists, so the page has to react to the navigation's
    // signal; the passes that follow let the new section be built and laid out.
    navigation.setSection(PelquinPreferencesSection::voice);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    auto *language = find<PelquinSettingSelect>(page.get(), QStringLiteral("select_language"));
    auto *note = find<QLabel>(page.get(), QStringLiteral("recognitionLanguageNote"));
    ASSERT_NE(language, nullptr);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(language->isVisible());
    EXPECT_TRUE(note->isVisible());
    EXPECT_GT(language->height(), 0);
    EXPECT_EQ(language->currentTitle(), QStringLiteral("английский (США)"));
    EXPECT_EQ(note->text(), QStringLiteral("Суфлёр распознаёт речь на языке «английский (США)». Читайте текст на "
                                           "этом языке: речь на других языках он не разберёт."));

    click(language);
    ASSERT_NE(language->popup(), nullptr);
    auto *list = language->popup()->findChild<QListWidget *>(QStringLiteral("settingSelectList"));
    ASSERT_NE(list, nullptr);
    // An exact match on the title must find one entry. None would mean that the language is not
    // offered, and two that it is listed twice.
    const QList<QListWidgetItem *> russian = list->findItems(QStringLiteral("русский (Россия)"), Qt::MatchExactly);
    ASSERT_EQ(russian.size(), 1);
    // Emits the list's own signal in place of a mouse click on the row, so the choice does not
    // depend on where the popup draws the entry.
    emit list->itemClicked(russian.first());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(h.settings->speechLocale(), QStringLiteral("ru-RU"));
    // Choosing a language may rebuild the section, so the note is looked up again before its text
    // is read.
    note = find<QLabel>(page.get(), QStringLiteral("recognitionLanguageNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("Суфлёр распознаёт речь на языке «русский (Россия)».")))
        << note->text().toStdString();

    // Set elsewhere to a language without a model: heard in the fallback.
    h.settings->setSpeechLocale(QStringLiteral("de-DE"));
    QCoreApplication::processEvents();
    note = find<QLabel>(page.get(), QStringLiteral("recognitionLanguageNote"));
    ASSERT_NE(note, nullptr);
    // The stored locale is not in the page's list, so the note must name that language by itself
    // and then the one used instead, which here is en-US.
    EXPECT_EQ(note->text(), QStringLiteral("Для языка «немецкий (Германия)» нет модели распознавания. Суфлёр "
                                           "распознаёт речь на языке «английский (США)». Читайте текст на этом "
                                           "языке: речь на других языках он не разберёт."));
}

// The system recogniser's option carries a drawn, neutral symbol (no brand).
TEST_F(Page, SystemRecognizerOptionHasADrawnSymbol)
{
    auto page = make();
    navigation.setSection(PelquinPreferencesSection::voice);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QWidget *option = find(page.get(), QStringLiteral("engine_apple"));
    ASSERT_NE(option, nullptr);
    // Only direct children are searched and the first label is taken as the symbol, so the symbol
    // must come before the option's other labels.
    const QList<QLabel *> labels = option->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_FALSE(labels.isEmpty());
    const QImage symbol = labels.first()->pixmap().toImage();
    ASSERT_FALSE(symbol.isNull());
    // Counts pixels whose alpha is above 64 of 255, about a quarter opaque. This passes over faint
    // edges, and more than 20 such pixels show that the pixmap is not blank.
    int inked = 0;
    for (int y = 0; y < symbol.height(); ++y)
        for (int x = 0; x < symbol.width(); ++x)
            inked += qAlpha(symbol.pixel(x, y)) > 64 ? 1 : 0;
    EXPECT_GT(inked, 20);
}

// The voice section names the installed models and the folder where the
// user adds their own (in the data home), for the user to copy.
TEST_F(Page, VoiceSectionNamesTheInstalledModelsAndTheUserFolder)
{
    auto page = make();
    navigation.setSection(PelquinPreferencesSection::voice);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    auto *note = find<QLabel>(page.get(), QStringLiteral("recognitionModelsNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    // The expected folder is built from the environment of the test run, so XDG_DATA_HOME decides
    // it. Cleaning the path folds doubled slashes: "/tmp/d/" gives "/tmp/d/Pelquin/pocketsphinx".
    const QString folder =
        QDir::cleanPath(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Pelquin/pocketsphinx"));
    EXPECT_TRUE(note->text().startsWith(
        QStringLiteral("Установлены модели распознавания: английский (США), русский (Россия). ")))
        << note->text().toStdString();
    EXPECT_TRUE(note->text().contains(QStringLiteral("«%1»").arg(folder))) << note->text().toStdString();
    EXPECT_TRUE(note->textInteractionFlags() & Qt::TextSelectableByMouse);
    page->grab().save(pelquin::test::screenshotPath(QStringLiteral("preferences/voice-models.png")));

    // The empty list is tried on the helper directly, because the fixture always gives the page
    // two languages.
    EXPECT_TRUE(PelquinPreferencesValues::modelsNote({}, folder)
                    .startsWith(QStringLiteral("Моделей распознавания не установлено. ")));
}

// The last argument is the desktop's locale. A warning is put in front only when its language has
// no model, so the three calls cover a missing language, the same language in another country, and
// a locale that names none.
TEST(PreferencesValues, RecognitionNoteNamesTheDesktopLanguageWithoutAModel)
{
    // The titles come from the helper here, not from the fixture, so the country's name is spelled
    // differently from the page tests.
    const QList<PelquinSettingChoice> english = PelquinPreferencesValues::languages({QStringLiteral("en-US")});
    const QString heard = QStringLiteral("Суфлёр распознаёт речь на языке «английский (Соединенные Штаты)». Читайте "
                                         "текст на этом языке: речь на других языках он не разберёт.");
    EXPECT_EQ(PelquinPreferencesValues::recognitionNote(QStringLiteral("en-US"), english, QStringLiteral("ru_RU")),
              QStringLiteral("Для языка «русский» нет модели распознавания. ") + heard);
    // en_GB has no model of its own, yet the English one serves it: the language is compared
    // without the country.
    EXPECT_EQ(PelquinPreferencesValues::recognitionNote(QStringLiteral("en-US"), english, QStringLiteral("en_GB")),
              heard);
    // The C locale names no language, so there is nothing to warn about and the plain note is
    // expected.
    EXPECT_EQ(PelquinPreferencesValues::recognitionNote(QStringLiteral("en-US"), english, QStringLiteral("C")), heard);
}

// The notes under the rows: their labels in a section, by their ink.
QList<QLabel *> notes(QWidget *section)
{
    QList<QLabel *> found;
    // A note is a wrapping, non-empty label whose text colour differs from its parent's.
    // Visibility is judged relative to the section, so a label hidden inside it is left out even
    // though it exists.
    for (QLabel *label : section->findChildren<QLabel *>())
        if (label->wordWrap() && label->isVisibleTo(section) && !label->text().isEmpty()
            && label->palette().color(QPalette::WindowText)
                   != label->parentWidget()->palette().color(QPalette::WindowText))
            found.append(label);
    return found;
}

// "Подключения" writes its notes as every other section does: the same
// size and the same secondary ink.
TEST_F(Page, TheConnectionsSectionWritesItsNotesAsTheOthersDo)
{
    auto page = make();
    for (const PelquinPreferencesSection other : {PelquinPreferencesSection::text, PelquinPreferencesSection::window}) {
        navigation.setSection(other);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QWidget *section = find(page.get(), QStringLiteral("section_") + PelquinPreferencesSections::rawValue(other));
        ASSERT_NE(section, nullptr);
        const QList<QLabel *> theirs = notes(section);
        ASSERT_FALSE(theirs.isEmpty());
        // The font's resolved size is compared, because a font set in points reports no pixel size
        // of its own.
        const int size = QFontInfo(theirs.first()->font()).pixelSize();
        // Size and colour are copied out before the section changes, since these labels may be
        // gone once another section takes their place.
        const QColor ink = theirs.first()->palette().color(QPalette::WindowText);

        navigation.setSection(PelquinPreferencesSection::connections);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // The label is picked by the opening words of its text, so rewording that description also
        // means changing this search.
        QLabel *description = nullptr;
        for (QLabel *label : page->findChildren<QLabel *>())
            if (label->text().startsWith(QStringLiteral("Показывайте суфлёр на внешнем мониторе")))
                description = label;
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(QFontInfo(description->font()).pixelSize(), size);
        EXPECT_EQ(description->palette().color(QPalette::WindowText), ink);
        // One picture is enough: the second round shows the same connections section again.
        if (other == PelquinPreferencesSection::text)
            page->grab().save(pelquin::test::screenshotPath(QStringLiteral("preferences/connections-notes.png")));
    }
}

TEST_F(Page, GrabsOfEverySectionWithItsPreview)
{
    // The file name x.png serves only to obtain the folder for screenshots; no file of that name
    // is written.
    const QString folder = QFileInfo(pelquin::test::screenshotPath(QStringLiteral("preferences/x.png"))).path();
    auto page = make();
    // Goes through the enumeration's own list, so a section added there is grabbed here without a
    // change to the test.
    for (PelquinPreferencesSection section : PelquinPreferencesSections::allCases()) {
        navigation.setSection(section);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const QImage image = page->grab().toImage();
        const QString file = folder + QLatin1Char('/') + PelquinPreferencesSections::rawValue(section) + QStringLiteral(".png");
        EXPECT_TRUE(image.save(file)) << file.toStdString();
        // A grab is measured in device pixels and the page in logical ones, so the two are equal
        // only at a scale factor of 1.
        EXPECT_EQ(image.size(), page->size());
    }
    // The language list, open.
    navigation.setSection(PelquinPreferencesSection::voice);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    auto *language = find<PelquinSettingSelect>(page.get(), QStringLiteral("select_language"));
    ASSERT_NE(language, nullptr);
    click(language);
    ASSERT_NE(language->popup(), nullptr);
    EXPECT_TRUE(language->popup()->grab().toImage().save(folder + QStringLiteral("/voice-languages.png")));
    language->popup()->close();
}

// A section chosen after scrolling another opens at its top; the same
// section rebuilt by a setting keeps its place.
TEST_F(Page, ANewSectionOpensAtItsTop)
{
    navigation.setSection(PelquinPreferencesSection::voice);
    auto page = make();
    // At a height of 520 the section no longer fits, which gives the scroll bar a range to work
    // with.
    page->resize(1120, 520);
    QCoreApplication::processEvents();
    auto *scroll = find<QScrollArea>(page.get(), QStringLiteral("preferencesScroll"));
    ASSERT_NE(scroll, nullptr);
    QScrollBar *bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100) << "the section is taller than the page";
    bar->setValue(bar->maximum());

    // A setting that brings a row in rebuilds this section in place.
    const int before = bar->value();
    // Picks whichever of the two modes is not current, so the setting really changes and the
    // rebuild takes place whatever the default is.
    h.settings->setListeningMode(h.settings->listeningMode() == ListeningMode::classic ? ListeningMode::silencePaused
                                                                                       : ListeningMode::classic);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // If the rebuilt section is shorter, the old place may no longer exist: from 400 with a new
    // maximum of 350 the bar must stand at 350, and with a maximum of 450 it stays at 400.
    EXPECT_EQ(bar->value(), std::min(before, bar->maximum()));

    click(find(page.get(), QStringLiteral("tab_window")));
    ASSERT_EQ(navigation.section(), PelquinPreferencesSection::window);
    // The same scroll bar serves every section, so the old offset would carry over unless the page
    // put it back to 0.
    EXPECT_EQ(bar->value(), 0);
    // The first heading, "Расположение", is in sight.
    QLabel *heading = nullptr;
    for (QLabel *label : page->findChildren<QLabel *>())
        if (label->text() == QStringLiteral("Расположение") && label->isVisible())
            heading = label;
    ASSERT_NE(heading, nullptr);
    // In the viewport's coordinates a negative y would mean that the heading has been scrolled off
    // above the top edge.
    EXPECT_GE(heading->mapTo(scroll->viewport(), QPoint(0, 0)).y(), 0);
}

// The wheel scrolls the page over a slider or a select; a control takes it
// only once it has the keyboard focus.
TEST_F(Page, TheWheelScrollsThePageOverAControlThatIsNotFocused)
{
    navigation.setSection(PelquinPreferencesSection::window);
    // The width row is missing in fullscreen, so a mode that has it is chosen before the page is
    // made.
    h.settings->setOverlayMode(OverlayMode::floating);
    auto page = make();
    page->resize(1120, 520);
    // A widget has keyboard focus only while its window is active, so without this the focus check
    // further down could not succeed.
    QApplication::setActiveWindow(page.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    QCoreApplication::processEvents();
    auto *width = find<PelquinRangeRow>(page.get(), QStringLiteral("range_width"));
    ASSERT_NE(width, nullptr);
    QSlider *slider = width->slider();
    QScrollBar *bar = find<QScrollArea>(page.get(), QStringLiteral("preferencesScroll"))->verticalScrollBar();
    const double stored = h.settings->notchWidth();
    const auto wheel = [&](QWidget *target) {
        const QPointF centre(target->width() / 2.0, target->height() / 2.0);
        // An angle of -120 is one notch of an ordinary wheel turned towards the user, which
        // scrolls a page down.
        QWheelEvent event(centre, target->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // As the mouse sends it: only such a wheel goes on to the widgets
        // around (sendEvent would make it the program's own).
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(target, &event);
        QCoreApplication::processEvents();
    };
    // The first half means something only if the slider starts without focus and the page has room
    // to scroll, so both are asserted before the wheel is turned.
    ASSERT_FALSE(slider->hasFocus());
    ASSERT_GT(bar->maximum(), 0) << "the section is taller than the page";
    const int scrolled = bar->value();
    wheel(slider);
    EXPECT_EQ(h.settings->notchWidth(), stored) << "the slider took the wheel";
    EXPECT_GT(bar->value(), scrolled) << "the page did not scroll";

    slider->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(slider->hasFocus());
    wheel(slider);
    // Only a change of the stored width is demanded, not its direction or amount.
    EXPECT_NE(h.settings->notchWidth(), stored) << "a focused slider takes the wheel";
}

// Hiding from screen sharing cannot be had here: the switch reads off,
// whatever is stored, and cannot be turned on.
TEST_F(Page, ScreenShareSwitchIsOffAndUnavailable)
{
    // The setting is stored as on, so the off state checked below cannot simply be the stored
    // value read back.
    h.settings->setHideFromScreenShare(true);
    navigation.setSection(PelquinPreferencesSection::window);
    auto page = make();
    PelquinSettingToggle *toggle = nullptr;
    for (auto *candidate : page->findChildren<PelquinSettingToggle *>())
        if (candidate->title() == QStringLiteral("Скрывать при демонстрации экрана"))
            toggle = candidate;
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->value());
    EXPECT_FALSE(toggle->isEnabled());
    // The control is disabled, so a click at its centre must leave it as it was.
    click(toggle);
    EXPECT_FALSE(toggle->value());
    // No accent in its switch: it is drawn off.
    const QImage image = toggle->grab().toImage();
    int accentPixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = image.width() - 40; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Counts clearly blue pixels. A blue of (0, 122, 255) passes, while a light grey of
            // (200, 200, 200) is kept out by its red part.
            if (c.blue() > 150 && c.red() < 120)
                ++accentPixels;
        }
    EXPECT_EQ(accentPixels, 0);
}

// In the dark appearance the page is dark too: its canvas and captions come
// from the application's palette, not from fixed light colours.
TEST_F(Page, DarkAppearanceDrawsADarkPageWithLightText)
{
    // The palette belongs to the whole application, so it is kept and put back, or the tests run
    // afterwards would draw dark as well.
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(30, 31, 34));
    dark.setColor(QPalette::Base, QColor(24, 25, 28));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
    dark.setColor(QPalette::Text, QColor(235, 235, 235));
    // Set before the page is made, so that the page is built and painted under the dark palette
    // from the start.
    QApplication::setPalette(dark);
    auto page = make();
    const QImage image = page->grab().toImage();
    QApplication::setPalette(before);

    // The top-left corner is page background; somewhere in the title row
    // there is text much lighter than it.
    const QColor background = image.pixelColor(4, 4);
    // The window colour (30, 31, 34) has a lightness of 32, the mean of its largest and smallest
    // parts, well under the limit of 80. A light canvas would be far above it.
    EXPECT_LT(background.lightness(), 80) << background.name().toStdString();
    int lightest = 0;
    for (int y = 0; y < std::min(image.height(), 200); ++y)
        for (int x = 0; x < image.width(); ++x)
            lightest = std::max(lightest, image.pixelColor(x, y).lightness());
    // The palette's text colour has a lightness of 235, so drawn captions clear 180 easily. A
    // light page would pass this check too, which is why the background is checked first.
    EXPECT_GT(lightest, 180);
}

} // namespace
