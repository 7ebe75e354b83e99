// Recognition models in the user's folder that cannot load, as the program
// meets them when it starts: "ru-ru" without its language model, which the
// listing of the models finds, and "de-de" whose language model is in no
// format the recogniser reads, which only its load finds. The locale list is
// read once per process, so the models are in place before anything reads it.

#include "voice/DictationManager.h"
#include "voice/SpeechCapture.h"
#include "voice/SpeechLocaleSupport.h"
#include "voice/SpeechRecognizer.h"

#include "common/TestSupport.h"
#include "common/UserSpeechModel.h"
#include "core/Presets.h"
#include "platform/AudioInput.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

// pocketsphinx keeps a little memory for good; same entries as tests/lsan.supp.
extern "C" __attribute__((weak, used)) const char *__lsan_default_suppressions()
{
    return "leak:libsphinxbase.so\nleak:libpocketsphinx.so\n";
}

namespace {

QStringList recognizerWarnings;

void keepRecognizerWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && QLatin1String(context.category) == QLatin1String("pelquin.voice.recognizer"))
        recognizerWarnings << message;
}

std::unique_ptr<pelquin::AudioInput> librivoxRecording()
{
    return std::make_unique<pelquin::AudioInput>(
        QDir(pelquin::test::librivoxDir()).filePath(QStringLiteral("sense_and_sensibility_01_austen_64kb-0880.wav")),
        1.0);
}

class DamagedUserModels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QDir user(pelquin::userSpeechModelsDirectory());
        russian = user.filePath(QStringLiteral("ru-ru"));
        german = user.filePath(QStringLiteral("de-de"));
        if (QFileInfo(russian).isDir())
            return; // installed by an earlier case of this process
        ASSERT_EQ(pelquin::test::installLinkedSpeechModel(QStringLiteral("ru-ru"), user.path()), russian);
        ASSERT_TRUE(QFile::remove(QDir(russian).filePath(QStringLiteral("ru-ru.lm.bin"))));
        ASSERT_EQ(pelquin::test::installLinkedSpeechModel(QStringLiteral("de-de"), user.path()), german);
        const QString languageModel = QDir(german).filePath(QStringLiteral("de-de.lm.bin"));
        ASSERT_TRUE(QFile::remove(languageModel));
        QFile garbage(languageModel);
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray("no language model at all\n").repeated(100));
    }
    QString russian, german;
};

// The damaged model is not offered: its language is served as one without
// a model is.
TEST_F(DamagedUserModels, DamagedModelIsNotChosenAndItsLanguageFallsBack)
{
    const QStringList &supported = SpeechLocaleSupport::supportedLocales();
    EXPECT_FALSE(supported.contains(QStringLiteral("ru-RU")));
    EXPECT_TRUE(supported.contains(QStringLiteral("de-DE"))) << "its files look whole";
    EXPECT_TRUE(supported.contains(QStringLiteral("en-US")));
    EXPECT_EQ(SpeechLocaleSupport::closestSupportedLocale(QStringLiteral("ru_RU")), std::nullopt);
    EXPECT_EQ(
        SpeechLocaleSupport::closestSupportedLocale(SpeechLocaleSupport::Language{QStringLiteral("ru")}, std::nullopt),
        std::nullopt);

    pelquin::PocketSphinxRecognizerProvider provider;
    EXPECT_FALSE(provider.supportedLocales().contains(QStringLiteral("ru-RU")));
    EXPECT_EQ(pelquin::systemRecognitionLocale(provider, QStringLiteral("ru-RU")),
              pelquin::systemRecognitionLocale(provider, QStringLiteral("uk-UA")));
}

// A model that passes the listing but does not load: dictation fails with
// the load's reason, not only that the recogniser is unavailable, and the
// log says it too.
TEST_F(DamagedUserModels, DictationThatCannotLoadTheModelSaysWhy)
{
    recognizerWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepRecognizerWarnings);
    DictationManager::Dependencies deps;
    deps.recognizerProvider = std::make_shared<pelquin::PocketSphinxRecognizerProvider>();
    deps.audioInputFactory = librivoxRecording;
    deps.settings = [] { return DictationManager::Settings{QStringLiteral("de-DE"), {}, {}}; };
    DictationManager manager(std::move(deps));
    manager.start(SpeechEngine::apple);
    const bool failed = QTest::qWaitFor([&] { return !manager.error().isEmpty(); }, pelquin::test::deadlineMs);
    qInstallMessageHandler(previous);
    ASSERT_TRUE(failed);
    const QString languageModel = QDir(german).filePath(QStringLiteral("de-de.lm.bin"));
    EXPECT_TRUE(manager.error().contains(languageModel)) << manager.error().toStdString();
    EXPECT_FALSE(manager.isRecording());
    ASSERT_FALSE(recognizerWarnings.isEmpty());
    EXPECT_TRUE(recognizerWarnings.first().contains(german)) << recognizerWarnings.first().toStdString();
    EXPECT_TRUE(recognizerWarnings.first().contains(languageModel)) << recognizerWarnings.first().toStdString();
}

// Following a reader in that language ends with the same reason.
TEST_F(DamagedUserModels, FollowingThatCannotLoadTheModelSaysWhy)
{
    SpeechRecognizer::Dependencies deps;
    deps.recognizerProvider = std::make_shared<pelquin::PocketSphinxRecognizerProvider>();
    deps.audioInputFactory = librivoxRecording;
    deps.settings = [] {
        return SpeechRecognizer::Settings{ListeningMode::wordTracking, SpeechEngine::apple, QStringLiteral("de-DE"),
                                          QString(), QString()};
    };
    SpeechRecognizer r(std::move(deps));
    r.start(QStringLiteral("He was not an ill disposed young man."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.error().isEmpty(); }, pelquin::test::deadlineMs));
    EXPECT_TRUE(r.error().contains(QDir(german).filePath(QStringLiteral("de-de.lm.bin")))) << r.error().toStdString();
    r.stop();
}

} // namespace
