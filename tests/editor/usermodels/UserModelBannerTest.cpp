// The language banner with a recognition model the user installed: a
// Russian script under English recognition is offered the user's "ru-RU"
// model, and taking the offer switches recognition to it. The locale list
// is read once per process, so this runs in an executable of its own.

#include "common/ManualClock.h"
#include "common/MemoryPreferencesStore.h"
#include "common/TestSupport.h"
#include "common/UserSpeechModel.h"
#include "core/NotchSettings.h"
#include "editor/LanguageSuggestionBanner.h"
#include "editor/LanguageSuggestionController.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

namespace {

TEST(UserModelBannerTest, BannerOffersTheUserModelForAScriptInItsLanguage)
{
    ASSERT_FALSE(pelquin::test::installUserSpeechModel(QStringLiteral("ru-ru")).isEmpty());
    const QString russian = QStringLiteral(
        "Добрый вечер, друзья. Спасибо, что пришли сегодня. Я хочу рассказать о том, как мы планируем работу "
        "и почему маленькие шаги важнее больших обещаний.");
    MemoryPreferencesStore store;
    NotchSettings settings(&store);
    settings.setSpeechLocale(QStringLiteral("en-US"));
    ManualClock clock;
    // The real detector over the installed models.
    LanguageSuggestionController controller({[] { return 0; }, [&] { return russian; }}, &settings, nullptr, &clock);
    QWidget host;
    host.resize(640, 120);
    auto *banner = new LanguageSuggestionBanner(&controller, &host);
    banner->setGeometry(0, 0, 640, banner->sizeHint().height());
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    controller.appeared();
    clock.advance(std::chrono::milliseconds(LanguageSuggestionController::detectionDelayMs));
    ASSERT_TRUE(controller.languageSuggestion().has_value());
    EXPECT_EQ(controller.languageSuggestion()->localeIdentifier, QStringLiteral("ru-RU"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }, 60000));
    auto *use = banner->findChild<QPushButton *>(QStringLiteral("useSuggestionButton"));
    ASSERT_NE(use, nullptr);
    // Display names in the test's locale (C: English).
    EXPECT_EQ(use->text(), QStringLiteral("Use Russian"));
    QTest::qWait(LanguageSuggestionBanner::animationMs + 50);
    host.grab().save(pelquin::test::screenshotPath(QStringLiteral("editor/user-model-banner.png")));

    QTest::mouseClick(use, Qt::LeftButton);
    EXPECT_EQ(settings.speechLocale(), QStringLiteral("ru-RU"));
    EXPECT_FALSE(banner->isVisible());
}

} // namespace
