#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "editor/LanguageSuggestionBanner.h"
#include "style/MotionEffect.h"
#include "editor/LanguageSuggestionController.h"

#include "core/NotchSettings.h"
#include "platform/PreferencesStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>
#include <QToolButton>
#include "common/TestSupport.h"

namespace {

const QString kEnglish = QStringLiteral(
    "Good evening, everyone. Thank you for coming tonight. I want to talk about how we plan our work "
    "and why small steps matter more than big promises.");
const QString kGerman = QStringLiteral(
    "Guten Abend zusammen. Vielen Dank, dass Sie heute Abend gekommen sind. Ich möchte darüber sprechen, "
    "wie wir unsere Arbeit planen und warum kleine Schritte wichtiger sind als große Versprechen.");

// The editor's pages as the controller sees them.
struct Pages
{
    QStringList texts{QString()};
    int index = 0;

    LanguageSuggestionController::PageSource source()
    {
        return {[this] { return index; }, [this] { return texts.value(index); }};
    }
};

// Answers by script text; records every question.
struct FakeDetector
{
    QHash<QString, SpeechLanguageSuggestion> answers;
    QList<QPair<QString, QString>> calls;

    LanguageSuggestionController::Detector detector()
    {
        return [this](const QString &text, const QString &locale) -> std::optional<SpeechLanguageSuggestion> {
            calls.append({text, locale});
            if (!answers.contains(text))
                return std::nullopt;
            return answers.value(text);
        };
    }
};

SpeechLanguageSuggestion german()
{
    return {QStringLiteral("de"), QStringLiteral("de"), QStringLiteral("de-DE"), 0.97};
}

class LanguageSuggestionTest : public ::testing::Test
{
protected:
    LanguageSuggestionTest() : settings(&store) { settings.setSpeechLocale(QStringLiteral("en-US")); }

    std::unique_ptr<LanguageSuggestionController> makeController()
    {
        return std::make_unique<LanguageSuggestionController>(pages.source(), &settings, fake.detector(), &clock);
    }

    // The text rests for the whole delay.
    void rest() { clock.advance(delay); }

    // The user types: the page text changes and the editor says so.
    void type(LanguageSuggestionController &controller, const QString &text)
    {
        pages.texts[pages.index] = text;
        controller.pageTextChanged(text);
    }

    // Lets a pending detection run; true when nothing is pending after it.
    bool restUntilIdle(LanguageSuggestionController &controller)
    {
        rest();
        return !controller.isDetectionPending();
    }

    static constexpr std::chrono::milliseconds delay{LanguageSuggestionController::detectionDelayMs};
    ManualClock clock;
    MemoryPreferencesStore store;
    NotchSettings settings;
    Pages pages;
    FakeDetector fake;
};

TEST_F(LanguageSuggestionTest, SuggestionAppearsOnlyAfterTheTextRestsForTheFullDelay)
{
    fake.answers.insert(kGerman, german());
    auto controller = makeController();
    QSignalSpy changed(controller.get(), &LanguageSuggestionController::languageSuggestionChanged);

    type(*controller, kGerman.left(40));
    clock.advance(std::chrono::milliseconds(1000));
    type(*controller, kGerman);  // another keystroke restarts the wait
    clock.advance(delay - std::chrono::milliseconds(1));
    EXPECT_FALSE(controller->languageSuggestion().has_value());
    EXPECT_TRUE(fake.calls.isEmpty());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(controller->languageSuggestion().has_value());
    // Only the rested text was examined, under the current locale.
    ASSERT_EQ(fake.calls.size(), 1);
    EXPECT_EQ(fake.calls.first(), qMakePair(kGerman, QStringLiteral("en-US")));
    EXPECT_EQ(controller->languageSuggestion(), german());
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_TRUE(changed.last().at(0).toBool());  // shown with an animation
}

// Typing says only that the page changed: the page is read once it has
// rested, and no copy of it is held meanwhile (a copy would make the
// page's next keystroke copy all of it).
TEST_F(LanguageSuggestionTest, TypingIsReadFromThePageAndNoCopyOfItIsKept)
{
    fake.answers.insert(kGerman, german());
    auto controller = makeController();
    pages.texts[0] = QString(kGerman.constData(), kGerman.size()); // a string of its own
    controller->pageTextChanged(pages.texts[0]);
    EXPECT_FALSE(pages.texts[0].isDetached()); // held for the other triggers
    controller->pageEdited();
    EXPECT_TRUE(pages.texts[0].isDetached());
    clock.advance(delay - std::chrono::milliseconds(1));
    controller->pageEdited(); // another keystroke restarts the wait
    clock.advance(delay - std::chrono::milliseconds(1));
    EXPECT_TRUE(fake.calls.isEmpty());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(fake.calls.size(), 1);
    EXPECT_EQ(fake.calls.first(), qMakePair(kGerman, QStringLiteral("en-US")));
    EXPECT_EQ(controller->languageSuggestion(), german());
    fake.calls.clear(); // the detector's record of the question
    EXPECT_TRUE(pages.texts[0].isDetached());

    // A page change while the typed text rests makes the detection stale.
    controller->pageEdited();
    pages.texts.append(kEnglish);
    pages.index = 1;
    rest();
    EXPECT_TRUE(fake.calls.isEmpty());
}

TEST_F(LanguageSuggestionTest, StaleDetectionsShowNothing)
{
    fake.answers.insert(kGerman, german());
    pages.texts = {kGerman, kEnglish};

    struct Case
    {
        const char *what;
        std::function<void(LanguageSuggestionController &)> meanwhile;
    };
    const Case cases[] = {
        {"text changed without a trigger", [this](auto &) { pages.texts[0] = kGerman + "!"; }},
        {"page changed without a trigger", [this](auto &) { pages.index = 1; }},
        {"page changed", [this](auto &c) { pages.index = 1; c.pageIndexChanged(); }},
        {"screen went away", [](auto &c) { c.disappeared(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pages = Pages{{kGerman, kEnglish}, 0};
        settings.setSpeechLocale(QStringLiteral("en-US"));
        auto controller = makeController();
        controller->scheduleLanguageDetection(kGerman);
        c.meanwhile(*controller);
        ASSERT_TRUE(restUntilIdle(*controller));
        EXPECT_FALSE(controller->languageSuggestion().has_value());
    }
}

TEST_F(LanguageSuggestionTest, DismissedLanguageStaysAwayOnThisPageOnly)
{
    fake.answers.insert(kGerman, german());
    fake.answers.insert(kGerman + " Danke.", german());
    pages.texts = {kGerman, kEnglish};
    auto controller = makeController();
    controller->appeared();
    rest();
    ASSERT_TRUE(controller->languageSuggestion().has_value());

    QSignalSpy changed(controller.get(), &LanguageSuggestionController::languageSuggestionChanged);
    controller->dismissSuggestion();
    EXPECT_FALSE(controller->languageSuggestion().has_value());
    EXPECT_EQ(controller->ignoredLanguageIdentifier(), std::optional<QString>("de"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_TRUE(changed.first().at(0).toBool());

    // Further edits on the same page: still German, still not offered.
    type(*controller, kGerman + " Danke.");
    ASSERT_TRUE(restUntilIdle(*controller));
    EXPECT_EQ(fake.calls.size(), 2);
    EXPECT_FALSE(controller->languageSuggestion().has_value());

    // To another page and back: offered again.
    pages.index = 1;
    controller->pageIndexChanged();
    ASSERT_TRUE(restUntilIdle(*controller));
    EXPECT_FALSE(controller->languageSuggestion().has_value());
    pages.index = 0;
    controller->pageIndexChanged();
    rest();
    ASSERT_TRUE(controller->languageSuggestion().has_value());
}

TEST_F(LanguageSuggestionTest, UsingTheSuggestionSwitchesTheLocaleAndStopsDictation)
{
    fake.answers.insert(kGerman, german());
    pages.texts = {kGerman};
    auto controller = makeController();
    QSignalSpy stopDictation(controller.get(), &LanguageSuggestionController::stopDictationRequested);
    controller->appeared();
    rest();
    ASSERT_TRUE(controller->languageSuggestion().has_value());

    controller->useSuggestion();
    EXPECT_EQ(settings.speechLocale(), "de-DE");
    EXPECT_EQ(store.snapshot().value("speechLocale").toString(), "de-DE");  // persisted
    EXPECT_FALSE(controller->languageSuggestion().has_value());
    EXPECT_FALSE(controller->ignoredLanguageIdentifier().has_value());
    EXPECT_GE(stopDictation.size(), 1);
    // The locale change looks at the page again, under the new locale.
    EXPECT_TRUE(controller->isDetectionPending());
    ASSERT_TRUE(restUntilIdle(*controller));
    EXPECT_EQ(fake.calls.last(), qMakePair(kGerman, QStringLiteral("de-DE")));
}

TEST_F(LanguageSuggestionTest, RealDetectorSuggestsTheInstalledEnglishModelForAnEnglishPage)
{
    // The real detector over the installed recognition locales (en-US): a
    // page shown, and a page of 10 MB typed into, which is judged by its
    // start as a short one is.
    QString longPage;
    while (longPage.size() < 10'000'000)
        longPage += kEnglish + QStringLiteral(" [pause] ");
    const struct
    {
        const char *what;
        QString text;
        bool typed;
    } cases[] = {{"short page shown", kEnglish, false}, {"long page typed into", longPage, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        settings.setSpeechLocale(QStringLiteral("ru-RU"));
        pages = Pages{{c.text}, 0};
        LanguageSuggestionController controller(pages.source(), &settings, nullptr, &clock);
        if (c.typed)
            controller.pageEdited();
        else
            controller.appeared();
        rest();
        ASSERT_TRUE(controller.languageSuggestion().has_value());
        EXPECT_EQ(controller.languageSuggestion()->languageCode, "en");
        EXPECT_EQ(controller.languageSuggestion()->localeIdentifier, "en-US");

        // Once the locale matches, there is nothing to suggest.
        controller.useSuggestion();
        EXPECT_EQ(settings.speechLocale(), "en-US");
        ASSERT_TRUE(restUntilIdle(controller));
        EXPECT_FALSE(controller.languageSuggestion().has_value());
    }
}

TEST_F(LanguageSuggestionTest, BannerShowsTheTextsAndItsButtonsDriveTheController)
{
    fake.answers.insert(kGerman, german());
    pages.texts = {kGerman};
    settings.setSpeechLocale(QStringLiteral("en-US"));
    auto controller = makeController();
    QWidget host;
    host.resize(640, 120);
    auto *banner = new LanguageSuggestionBanner(controller.get(), &host);
    banner->setGeometry(0, 0, 640, banner->sizeHint().height());
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_FALSE(banner->isVisible());

    controller->appeared();
    rest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }, pelquin::test::deadlineMs));
    // Display names in the test's locale (C: English).
    EXPECT_EQ(banner->findChild<QLabel *>("suggestionTitle")->text(), "This text looks like German.");
    EXPECT_EQ(banner->findChild<QLabel *>("suggestionLocale")->text(), "Speech is currently set to English (United States).");
    EXPECT_EQ(banner->findChild<QPushButton *>("useSuggestionButton")->text(), "Use German");
    EXPECT_EQ(banner->findChild<QPushButton *>("useSuggestionButton")->toolTip(), "Switch speech recognition to German (Germany)");
    EXPECT_EQ(banner->findChild<QToolButton *>("dismissSuggestionButton")->toolTip(), "Dismiss language suggestion");

    // It slides down from the top edge as it fades in: caught half way, it
    // is drawn partly faded and above its place.
    auto *motion = qobject_cast<MotionEffect *>(banner->graphicsEffect());
    ASSERT_NE(motion, nullptr);
    EXPECT_EQ(motion->from().offset, QPointF(0, -1));
    auto *slide = banner->findChild<QVariantAnimation *>();
    ASSERT_NE(slide, nullptr);
    slide->pause();
    slide->setCurrentTime(LanguageSuggestionBanner::animationMs / 2);
    EXPECT_GT(motion->progress(), 0.2);
    EXPECT_LT(motion->progress(), 0.8);
    QDir().mkpath(PELQUIN_BINARY_DIR "/editor-shots");
    const QImage halfWay = host.grab().toImage();
    halfWay.save(PELQUIN_BINARY_DIR "/editor-shots/language-banner-sliding.png");
    slide->resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return motion->progress() == 1.0; }, pelquin::test::deadlineMs));
    const QImage atRest = host.grab().toImage();
    atRest.save(PELQUIN_BINARY_DIR "/editor-shots/language-banner.png");
    // Its lowest painted row moved down into place.
    const auto lowestPainted = [](const QImage &image) {
        for (int y = image.height() - 1; y >= 0; --y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) != image.pixelColor(0, image.height() - 1))
                    return y;
        return -1;
    };
    EXPECT_LT(lowestPainted(halfWay), lowestPainted(atRest));

    QTest::mouseClick(banner->findChild<QToolButton *>("dismissSuggestionButton"), Qt::LeftButton);
    EXPECT_EQ(controller->ignoredLanguageIdentifier(), std::optional<QString>("de"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !banner->isVisible(); }, pelquin::test::deadlineMs));

    pages.texts[0] = kGerman;
    controller->pageIndexChanged();
    rest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }, pelquin::test::deadlineMs));
    QTest::mouseClick(banner->findChild<QPushButton *>("useSuggestionButton"), Qt::LeftButton);
    EXPECT_EQ(settings.speechLocale(), "de-DE");
    EXPECT_FALSE(banner->isVisible());  // at once, no fade
}

} // namespace
