// The voice section with a damaged model in the user's folder: the model is
// named with the file at fault, and its language is not offered. The
// installed models are read once per process, so the model is in place
// before the page is made.

#include "preferences/PelquinPrompterPreferences.h"

#include "common/ServiceHarness.h"
#include "common/TestSupport.h"
#include "common/UserSpeechModel.h"
#include "core/NotchSettings.h"
#include "preferences/PelquinPreferencesValues.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>

namespace {

TEST(DamagedModelsPage, VoiceSectionNamesTheDamagedModelAndItsMissingFile)
{
    const QString model =
        pelquin::test::installLinkedSpeechModel(QStringLiteral("ru-ru"), pelquin::userSpeechModelsDirectory());
    ASSERT_FALSE(model.isEmpty());
    const QString languageModel = QDir(model).filePath(QStringLiteral("ru-ru.lm.bin"));
    ASSERT_TRUE(QFile::remove(languageModel));

    ServiceHarness h;
    PelquinPreferencesNavigation navigation;
    PelquinPrompterPreferences::Dependencies deps;
    deps.settings = h.settings.get();
    deps.service = h.service.get();
    deps.microphones = [] { return QList<AudioInputDevice>(); };
    PelquinPrompterPreferences page(
        navigation, [] {}, std::move(deps));
    page.resize(1120, 900);
    page.show();
    navigation.setSection(PelquinPreferencesSection::voice);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    auto *damaged = page.findChild<QLabel *>(QStringLiteral("damagedModelsNote"));
    ASSERT_NE(damaged, nullptr);
    EXPECT_TRUE(damaged->isVisible());
    EXPECT_EQ(damaged->text(), QStringLiteral("Модель «ru-ru» повреждена: нет файла «%1». Она не используется: "
                                              "скопируйте её файлы заново и перезапустите суфлёр.")
                                   .arg(languageModel));
    // Its language is neither offered nor named as installed.
    for (const PelquinSettingChoice &choice : PelquinPreferencesValues::languages())
        EXPECT_NE(choice.id, QStringLiteral("ru-RU"));
    auto *installed = page.findChild<QLabel *>(QStringLiteral("recognitionModelsNote"));
    ASSERT_NE(installed, nullptr);
    EXPECT_FALSE(installed->text().contains(QStringLiteral("русский"))) << installed->text().toStdString();
    page.grab().save(pelquin::test::screenshotPath(QStringLiteral("preferences/voice-damaged-model.png")));
}

} // namespace
