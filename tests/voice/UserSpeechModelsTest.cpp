// Recognition models a user installs in their own models folder: the
// system's English model linked in as "ru-ru", as a user would add a Russian
// one. The locale list is read once per process, so every case installs the
// model before anything reads it.

#include "voice/DictationManager.h"
#include "voice/SpeechCapture.h"
#include "voice/SpeechLanguageDetector.h"
#include "voice/SpeechLocaleSupport.h"
#include "voice/SpeechRecognizer.h"

#include "common/TestSupport.h"
#include "common/UserSpeechModel.h"
#include "core/Presets.h"
#include "platform/AudioInput.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <algorithm>

// pocketsphinx keeps a little memory for good; same entries as tests/lsan.supp.
extern "C" __attribute__((weak, used)) const char *__lsan_default_suppressions()
{
    return "leak:libsphinxbase.so\nleak:libpocketsphinx.so\n";
}

namespace {

const QString kRussian = QStringLiteral(
    "Добрый вечер, друзья. Спасибо, что пришли сегодня. Я хочу рассказать о том, как мы планируем работу "
    "и почему маленькие шаги важнее больших обещаний.");

// The real provider over the default folders, recording the locales whose
// recogniser was asked for.
class RecordingProvider : public pelquin::PocketSphinxRecognizerProvider
{
public:
    std::shared_ptr<pelquin::SystemSpeechRecognizer> recognizer(const QString &locale) override
    {
        asked.append(locale);
        return PocketSphinxRecognizerProvider::recognizer(locale);
    }
    QStringList asked;
};

// The microphone: a LibriVox recording read once at its own pace.
std::unique_ptr<pelquin::AudioInput> librivoxRecording()
{
    return std::make_unique<pelquin::AudioInput>(
        QDir(pelquin::test::librivoxDir()).filePath(QStringLiteral("sense_and_sensibility_01_austen_64kb-0880.wav")),
        1.0);
}

class UserSpeechModels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model = pelquin::test::installUserSpeechModel(QStringLiteral("ru-ru"));
        ASSERT_FALSE(model.isEmpty());
    }
    QString model;
};

TEST_F(UserSpeechModels, AreListedWithTheSystemOnes)
{
    QStringList expected =
        pelquin::installedSpeechModelLocales(pelquin::PocketSphinxRecognizerProvider::defaultModelRoot());
    ASSERT_TRUE(expected.contains(QStringLiteral("en-US")));
    expected << QStringLiteral("ru-RU");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SpeechLocaleSupport::supportedLocales(), expected);

    pelquin::PocketSphinxRecognizerProvider provider;
    EXPECT_EQ(provider.supportedLocales(), expected);
    EXPECT_EQ(provider.modelFolder(QStringLiteral("ru_RU")), model);
    EXPECT_EQ(provider.modelFolder(QStringLiteral("en-US")), pelquin::test::systemEnglishModel());
}

// The user's model serves its language wherever a locale is chosen: the
// stored setting, following and dictation, and the suggestion for a script.
TEST_F(UserSpeechModels, AreChosenForTheirLanguage)
{
    EXPECT_EQ(SpeechLocaleSupport::closestSupportedLocale(QStringLiteral("ru_RU")), QStringLiteral("ru-RU"));
    EXPECT_EQ(
        SpeechLocaleSupport::closestSupportedLocale(SpeechLocaleSupport::Language{QStringLiteral("ru")}, std::nullopt),
        QStringLiteral("ru-RU"));
    pelquin::PocketSphinxRecognizerProvider provider;
    EXPECT_EQ(pelquin::systemRecognitionLocale(provider, QStringLiteral("ru")), QStringLiteral("ru-RU"));

    const std::optional<SpeechLanguageSuggestion> suggestion =
        SpeechLanguageDetector::suggestion(kRussian, QStringLiteral("en-US"));
    ASSERT_TRUE(suggestion.has_value());
    EXPECT_EQ(suggestion->languageCode, QStringLiteral("ru"));
    EXPECT_EQ(suggestion->localeIdentifier, QStringLiteral("ru-RU"));
    EXPECT_FALSE(SpeechLanguageDetector::suggestion(kRussian, QStringLiteral("ru-RU")).has_value());
}

// Following a reader with the user's model: the recogniser is the one of
// the user's folder, and it hears the recording.
TEST_F(UserSpeechModels, FollowingRunsOnTheUserModel)
{
    auto provider = std::make_shared<RecordingProvider>();
    SpeechRecognizer::Dependencies deps;
    deps.recognizerProvider = provider;
    deps.audioInputFactory = librivoxRecording;
    deps.settings = [] {
        return SpeechRecognizer::Settings{ListeningMode::wordTracking, SpeechEngine::apple, QStringLiteral("ru-RU"),
                                          QString(), QString()};
    };
    SpeechRecognizer r(std::move(deps));
    const QString page = QStringLiteral("He was not an ill disposed young man.");
    r.start(page);
    // Past "ill disposed": heard, not guessed from one word.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.recognizedCharCount() >= int(page.indexOf(u"young")); }, 60000))
        << "position " << r.recognizedCharCount() << "; error: " << r.error().toStdString();
    EXPECT_TRUE(r.error().isEmpty()) << r.error().toStdString();
    ASSERT_FALSE(provider->asked.isEmpty());
    for (const QString &locale : std::as_const(provider->asked))
        EXPECT_EQ(locale, QStringLiteral("ru-RU"));
    r.stop();
}

// Dictation in the user's model's language is heard by that model.
TEST_F(UserSpeechModels, DictationRunsOnTheUserModel)
{
    auto provider = std::make_shared<RecordingProvider>();
    DictationManager::Dependencies deps;
    deps.recognizerProvider = provider;
    deps.audioInputFactory = librivoxRecording;
    deps.settings = [] { return DictationManager::Settings{QStringLiteral("ru-RU"), {}, {}}; };
    DictationManager manager(std::move(deps));
    QString text;
    manager.onTextUpdate = [&](const QString &t) { text = t; };
    manager.start(SpeechEngine::apple);
    // "He was not an ill disposed young man": a few of its words heard.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text.split(u' ', Qt::SkipEmptyParts).size() >= 3; }, 60000))
        << "heard: " << text.toStdString() << "; error: " << manager.error().toStdString();
    EXPECT_TRUE(manager.error().isEmpty()) << manager.error().toStdString();
    ASSERT_FALSE(provider->asked.isEmpty());
    for (const QString &locale : std::as_const(provider->asked))
        EXPECT_EQ(locale, QStringLiteral("ru-RU"));
    manager.stop();
}

} // namespace
