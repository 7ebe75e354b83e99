// Voice following end to end on real speech: LibriVox recordings streamed at
// real-time pace through the WAV stand-in for the microphone, recognised by
// pocketsphinx, with their transcript as the page.

#include "voice/SpeechRecognizer.h"

#include "common/LibrivoxClips.h"
#include "common/TestSupport.h"
#include "core/Presets.h"
#include "platform/AudioInput.h"
#include "platform/PocketSphinxRecognizer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <optional>

// pocketsphinx keeps a little memory for good (its language-model sets, and
// whatever a model that failed to load had read); same entries as tests/lsan.supp.
extern "C" __attribute__((weak, used)) const char *__lsan_default_suppressions()
{
    return "leak:libsphinxbase.so\nleak:libpocketsphinx.so\n";
}

using namespace std::chrono_literals;

namespace {

// Counts what the recogniser asks of the real pocketsphinx recogniser.
class CountingRecognizer : public pelquin::SystemSpeechRecognizer
{
public:
    explicit CountingRecognizer(std::shared_ptr<pelquin::SystemSpeechRecognizer> inner) : m_inner(std::move(inner)) {}
    QString localeIdentifier() const override { return m_inner->localeIdentifier(); }
    bool isAvailable() const override
    {
        ++availabilityChecks;
        return m_inner->isAvailable();
    }
    std::shared_ptr<pelquin::SpeechRecognitionRequest> makeRequest(const pelquin::SpeechRequestOptions &o) override
    {
        return m_inner->makeRequest(o);
    }
    std::unique_ptr<pelquin::SpeechModelLoadWatch> whenLoaded(std::function<void()> loaded) override
    {
        return m_inner->whenLoaded(std::move(loaded));
    }
    std::unique_ptr<pelquin::SpeechRecognitionTask>
    recognitionTask(std::shared_ptr<pelquin::SpeechRecognitionRequest> request,
                    pelquin::SpeechTaskHandler handler) override
    {
        ++tasks;
        return m_inner->recognitionTask(std::move(request), std::move(handler));
    }

    mutable std::atomic<int> availabilityChecks{0};
    std::atomic<int> tasks{0};

private:
    std::shared_ptr<pelquin::SystemSpeechRecognizer> m_inner;
};

class CountingProvider : public pelquin::SpeechRecognizerProvider
{
public:
    explicit CountingProvider(const QString &modelRoot) : m_inner(modelRoot) {}
    std::shared_ptr<pelquin::SystemSpeechRecognizer> recognizer(const QString &locale) override
    {
        auto inner = m_inner.recognizer(locale);
        if (!inner)
            return nullptr;
        if (!counting || m_wrapped != inner) {
            m_wrapped = inner;
            counting = std::make_shared<CountingRecognizer>(inner);
        }
        return counting;
    }
    QStringList supportedLocales() const override { return m_inner.supportedLocales(); }
    void prepare(const QString &locale) override
    {
        asked.append(locale);
        m_inner.prepare(locale);
    }
    void preparePage(const QString &locale, const QString &pageText) override { m_inner.preparePage(locale, pageText); }

    std::shared_ptr<CountingRecognizer> counting;
    QStringList asked; // locales prepared

private:
    pelquin::PocketSphinxRecognizerProvider m_inner;
    std::shared_ptr<pelquin::SystemSpeechRecognizer> m_wrapped;
};

// The first two sentences of the LibriVox recordings as the opening of a
// page long enough to be prepared on the worker, and the recording of them.
struct RecordedLongPage
{
    QStringList sentences;
    QStringList words;
    QString clip;
};

RecordedLongPage recordedLongPage()
{
    RecordedLongPage page;
    QStringList clips;
    page.sentences = testaudio::librivoxSentences(&clips);
    if (page.sentences.size() < 2 || clips.isEmpty())
        return page;
    page.clip = clips.first();
    page.words = page.sentences.mid(0, 2).join(u' ').split(u' ');
    for (int i = 0; page.words.size() <= SpeechRecognizer::preparedAtOnceWords; ++i)
        page.words << QStringLiteral("zq%1").arg(i);
    return page;
}

class SpeechRecognizerRecognitionTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    std::unique_ptr<SpeechRecognizer> make(std::shared_ptr<pelquin::SpeechRecognizerProvider> provider,
                                           const QString &wav, SpeechRecognizer::Timings timings)
    {
        SpeechRecognizer::Dependencies deps;
        deps.recognizerProvider = std::move(provider);
        deps.audioInputFactory = [wav] { return std::make_unique<pelquin::AudioInput>(wav, 1.0); };
        deps.settings = [] {
            return SpeechRecognizer::Settings{ListeningMode::wordTracking, SpeechEngine::apple, QStringLiteral("en-US"),
                                              QString(), QString()};
        };
        deps.timings = timings;
        return std::make_unique<SpeechRecognizer>(std::move(deps));
    }

    QTemporaryDir dir;
};

TEST_F(SpeechRecognizerRecognitionTest, FollowsTheReaderToTheLastSentenceAcrossTaskRestarts)
{
    QStringList clips;
    const QStringList sentences = testaudio::librivoxSentences(&clips);
    ASSERT_EQ(sentences.size(), 5);
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    ASSERT_FALSE(sox.isEmpty()) << "sox is needed to join the clips";
    const QString wav = dir.filePath(QStringLiteral("reading.wav"));
    // Half a second of quiet between sentences, as a reader pauses.
    const QString pause = dir.filePath(QStringLiteral("pause.wav"));
    ASSERT_EQ(
        QProcess::execute(sox, {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                                QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                pause, QStringLiteral("trim"), QStringLiteral("0"), QStringLiteral("0.5")}),
        0);
    QStringList command;
    for (const QString &clip : clips)
        command << clip << pause;
    command << wav;
    QProcess joiner;
    joiner.start(sox, command);
    ASSERT_TRUE(joiner.waitForFinished(30000));
    ASSERT_EQ(joiner.exitCode(), 0) << joiner.readAllStandardError().toStdString();

    auto provider = std::make_shared<CountingProvider>(pelquin::PocketSphinxRecognizerProvider::defaultModelRoot());
    SpeechRecognizer::Timings timings;
    timings.taskRestartInterval = 7s; // several replacements within the reading
    auto recognizer = make(provider, wav, timings);
    SpeechRecognizer &r = *recognizer;

    const QString page = sentences.join(u' ');
    r.start(page);
    const int lastSentence = int(page.lastIndexOf(sentences.last()));
    ASSERT_GT(lastSentence, 0);

    QList<int> positions;
    int emptiedTranscripts = 0;
    QObject::connect(&r, &SpeechRecognizer::recognizedCharCountChanged,
                     [&] { positions.append(r.recognizedCharCount()); });
    QObject::connect(&r, &SpeechRecognizer::lastSpokenTextChanged, [&] {
        if (r.lastSpokenText().isEmpty())
            ++emptiedTranscripts;
    });

    // The recording lasts about 30 s.
    const bool reached = QTest::qWaitFor([&] { return r.recognizedCharCount() >= lastSentence + 20; }, pelquin::test::deadlineMs);
    EXPECT_TRUE(reached) << "position " << r.recognizedCharCount() << " of " << page.size() << ", last sentence at "
                         << lastSentence << "; last transcript: " << r.lastSpokenText().toStdString();
    EXPECT_TRUE(r.error().isEmpty()) << r.error().toStdString();
    EXPECT_TRUE(r.isListening());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << "the position never moves back";
    ASSERT_TRUE(provider->counting);
    EXPECT_GE(provider->counting->tasks.load(), 3) << "the task was replaced while reading";
    EXPECT_GE(emptiedTranscripts, 2);
    // Tracking went on after the replacements: each sentence was reached.
    int sentenceStart = 0;
    for (const QString &sentence : sentences) {
        EXPECT_TRUE(std::any_of(positions.begin(), positions.end(),
                                [&](int p) { return p >= sentenceStart && p <= sentenceStart + sentence.size() + 1; }))
            << "no position inside: " << sentence.toStdString();
        sentenceStart += int(sentence.size()) + 1;
    }
    r.stop();
}

// A long page is prepared for matching on a worker while listening begins;
// the reader is followed from the first words of the recording as on a
// short page.
TEST_F(SpeechRecognizerRecognitionTest, FollowsFromTheFirstWordsOfALongPage)
{
    const RecordedLongPage page = recordedLongPage();
    const QStringList &sentences = page.sentences;
    const QStringList &words = page.words;
    ASSERT_GE(sentences.size(), 2);
    const int heardPart = int(sentences.mid(0, 2).join(u' ').size());
    auto provider = std::make_shared<CountingProvider>(pelquin::PocketSphinxRecognizerProvider::defaultModelRoot());
    auto recognizer = make(provider, page.clip, {});
    SpeechRecognizer &r = *recognizer;
    r.start(words);
    // The first sentence is followed to its end from its first words on.
    QList<int> positions;
    QObject::connect(&r, &SpeechRecognizer::recognizedCharCountChanged,
                     [&] { positions.append(r.recognizedCharCount()); });
    const int secondSentence = int(sentences.first().size()) + 1;
    const bool reached = QTest::qWaitFor([&] { return r.recognizedCharCount() >= secondSentence - 8; }, pelquin::test::deadlineMs);
    EXPECT_TRUE(reached) << "position " << r.recognizedCharCount()
                         << "; last transcript: " << r.lastSpokenText().toStdString();
    ASSERT_FALSE(positions.isEmpty());
    EXPECT_LT(positions.first(), int(sentences.first().size()) / 2) << "the first words were heard";
    EXPECT_LE(r.recognizedCharCount(), heardPart);
    EXPECT_TRUE(r.error().isEmpty()) << r.error().toStdString();
    r.stop();
}

// The director edits a long page while it is read (a word far ahead): the
// edited page is prepared on the worker, the reader's place is kept and the
// recording goes on being followed to the end of its sentence.
TEST_F(SpeechRecognizerRecognitionTest, AnEditOfALongPageWhileItIsReadKeepsFollowing)
{
    const RecordedLongPage page = recordedLongPage();
    const QStringList &sentences = page.sentences;
    const QStringList &words = page.words;
    ASSERT_GE(sentences.size(), 2);
    auto provider = std::make_shared<CountingProvider>(pelquin::PocketSphinxRecognizerProvider::defaultModelRoot());
    auto recognizer = make(provider, page.clip, {});
    SpeechRecognizer &r = *recognizer;
    r.start(words);
    const int firstSentence = int(sentences.first().size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.recognizedCharCount() >= firstSentence / 4; }, pelquin::test::deadlineMs))
        << "position " << r.recognizedCharCount() << "; last transcript: " << r.lastSpokenText().toStdString();

    QStringList edited = words;
    edited.last() = QStringLiteral("edited");
    const QString joined = edited.join(u' ');
    const int kept = r.recognizedCharCount();
    r.updateText(edited, joined, kept);
    EXPECT_EQ(r.sourceText(), joined);
    EXPECT_EQ(r.recognizedCharCount(), kept);
    int lowest = kept;
    QObject::connect(&r, &SpeechRecognizer::recognizedCharCountChanged,
                     [&] { lowest = std::min(lowest, r.recognizedCharCount()); });
    const bool reached = QTest::qWaitFor([&] { return r.recognizedCharCount() >= firstSentence + 1 - 8; }, pelquin::test::deadlineMs);
    EXPECT_TRUE(reached) << "position " << r.recognizedCharCount() << " (kept " << kept
                         << "); last transcript: " << r.lastSpokenText().toStdString();
    EXPECT_EQ(lowest, kept) << "the place went back";
    // Never past what the recording says.
    EXPECT_LE(r.recognizedCharCount(), int(sentences.mid(0, 2).join(u' ').size()));
    EXPECT_TRUE(r.error().isEmpty()) << r.error().toStdString();
    r.stop();
}

// A session that starts while the model still loads (a link that starts
// the program, a start in its first second) opens the microphone once the
// decoder can keep up: the recording is heard from its first word when the
// model is ready, and that word is followed as every other is, not after
// the decoder has caught up with the audio of the load.
TEST_F(SpeechRecognizerRecognitionTest, ASessionStartedWhileTheModelLoadsListensOnceItHasLoaded)
{
    QStringList clips;
    const QStringList sentences = testaudio::librivoxSentences(&clips);
    ASSERT_FALSE(sentences.isEmpty());
    // A provider of its own: its model begins to load with the recogniser.
    auto provider = std::make_shared<pelquin::PocketSphinxRecognizerProvider>(
        pelquin::PocketSphinxRecognizerProvider::defaultModelRoot());
    QList<QPointer<pelquin::AudioInput>> inputs;
    SpeechRecognizer::Dependencies deps;
    deps.recognizerProvider = provider;
    deps.audioInputFactory = [&inputs, clip = clips.first()] {
        auto input = std::make_unique<pelquin::AudioInput>(clip, 1.0);
        inputs.append(input.get());
        return input;
    };
    const auto inputsRunning = [&] {
        return std::count_if(inputs.begin(), inputs.end(), [](const auto &input) { return input && input->isRunning(); });
    };
    deps.settings = [] {
        return SpeechRecognizer::Settings{ListeningMode::wordTracking, SpeechEngine::apple, QStringLiteral("en-US"),
                                          QString(), QString()};
    };
    SpeechRecognizer r(std::move(deps));
    auto model = std::dynamic_pointer_cast<pelquin::PocketSphinxRecognizer>(provider->recognizer(QStringLiteral("en-US")));
    ASSERT_TRUE(model);
    std::optional<pelquin::PocketSphinxRecognizer::LoadState> stateWhenListening;
    QObject::connect(&r, &SpeechRecognizer::isListeningChanged, [&] {
        if (r.isListening() && !stateWhenListening)
            stateWhenListening = model->loadState();
    });
    QList<int> positions;
    QObject::connect(&r, &SpeechRecognizer::recognizedCharCountChanged,
                     [&] { positions.append(r.recognizedCharCount()); });

    r.start(sentences.first());
    // The model is still loading (it takes hundreds of milliseconds), and
    // the session waits for it.
    ASSERT_EQ(model->loadState(), pelquin::PocketSphinxRecognizer::LoadState::loading);
    EXPECT_TRUE(r.isStarting());
    QCoreApplication::processEvents();
    EXPECT_EQ(inputsRunning(), 0) << "the microphone opened before the decoder could keep up";

    const int thirdWord = int(sentences.first().indexOf(u"john")) + 4;
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.recognizedCharCount() >= thirdWord; }, pelquin::test::deadlineMs))
        << "position " << r.recognizedCharCount() << "; last transcript: " << r.lastSpokenText().toStdString();
    ASSERT_TRUE(stateWhenListening);
    EXPECT_EQ(*stateWhenListening, pelquin::PocketSphinxRecognizer::LoadState::ready);
    EXPECT_EQ(inputsRunning(), 1);
    // Followed from the first words on, one after the other.
    ASSERT_FALSE(positions.isEmpty());
    EXPECT_LT(positions.first(), thirdWord) << "the first words came in one late step";
    EXPECT_TRUE(r.error().isEmpty()) << r.error().toStdString();
    r.stop();
}

// A locale no installed model speaks (a Russian desktop's, or one stored
// that way) is heard in the fallback language: the reader of an English page
// is followed instead of being told the language is not supported.
TEST_F(SpeechRecognizerRecognitionTest, LocaleWithoutAModelIsHeardInTheFallbackLanguage)
{
    auto provider = std::make_shared<CountingProvider>(pelquin::PocketSphinxRecognizerProvider::defaultModelRoot());
    SpeechRecognizer::Dependencies deps;
    deps.recognizerProvider = provider;
    deps.audioInputFactory = [] {
        return std::make_unique<pelquin::AudioInput>(
            QDir(pelquin::test::librivoxDir())
                .filePath(QStringLiteral("sense_and_sensibility_01_austen_64kb-0880.wav")),
            1.0);
    };
    deps.settings = [] {
        return SpeechRecognizer::Settings{ListeningMode::wordTracking, SpeechEngine::apple, QStringLiteral("ru_RU"),
                                          QString(), QString()};
    };
    SpeechRecognizer r(std::move(deps));
    const QString page = QStringLiteral("He was not an ill disposed young man.");
    r.start(page);
    // Past "ill disposed": heard, not guessed from one word.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.recognizedCharCount() >= int(page.indexOf(u"young")); }, pelquin::test::deadlineMs))
        << "position " << r.recognizedCharCount() << "; error: " << r.error().toStdString();
    EXPECT_TRUE(r.error().isEmpty()) << r.error().toStdString();
    EXPECT_FALSE(provider->asked.isEmpty());
    for (const QString &locale : std::as_const(provider->asked))
        EXPECT_EQ(locale, QStringLiteral("en-US"));
}

TEST_F(SpeechRecognizerRecognitionTest, BrokenModelIsRetriedThenReported)
{
    const QString model = dir.filePath(QStringLiteral("models/en-us"));
    ASSERT_TRUE(QDir().mkpath(model + QStringLiteral("/en-us")));
    for (const QString &name :
         {QStringLiteral("en-us.lm.bin"), QStringLiteral("cmudict-en-us.dict"), QStringLiteral("en-us/mdef"),
          QStringLiteral("en-us/means"), QStringLiteral("en-us/feat.params")}) {
        QFile file(QDir(model).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("garbage \xff\xfe model data ").repeated(100));
    }
    auto provider = std::make_shared<CountingProvider>(dir.filePath(QStringLiteral("models")));
    SpeechRecognizer::Timings timings;
    timings.retryDelay = 20ms;
    timings.retryStep = 20ms;
    timings.maxRetryDelay = 40ms;
    const QString wav =
        QDir(pelquin::test::librivoxDir()).filePath(QStringLiteral("sense_and_sensibility_01_austen_64kb-0880.wav"));
    auto recognizer = make(provider, wav, timings);
    SpeechRecognizer &r = *recognizer;
    QList<bool> starting;
    QObject::connect(&r, &SpeechRecognizer::isStartingChanged, [&] { starting.append(r.isStarting()); });
    r.start(QStringLiteral("He was not an ill disposed young man."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.error().isEmpty(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(r.error(), QStringLiteral("Speech recognizer is not available."));
    EXPECT_FALSE(r.isListening());
    EXPECT_FALSE(r.isStarting());
    ASSERT_TRUE(provider->counting);
    EXPECT_GE(provider->counting->availabilityChecks.load(), SpeechRecognizer::maxRetries) << "every retry asked again";
    EXPECT_EQ(r.recognizedCharCount(), 0);
}

} // namespace
