// pocketsphinx underneath voice following: the real model on LibriVox speech,
// broken models, and the task thread's results and cancellation.

#include "platform/PocketSphinxDecoder.h"
#include "platform/PocketSphinxRecognizer.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>
#include <vector>

// pocketsphinx keeps a little memory for good (its language-model sets, and
// whatever a model that failed to load had read). These are the same
// entries as tests/lsan.supp, here so that they hold however the test is run.
extern "C" __attribute__((weak, used)) const char *__lsan_default_suppressions()
{
    // Each line is one pattern, matched against the names in a leak's allocation stack, so a leak
    // whose stack does not pass through these two libraries is still reported.
    return "leak:libsphinxbase.so\nleak:libpocketsphinx.so\n";
}

using pelquin::PocketSphinxDecoder;
using pelquin::PocketSphinxRecognizer;
using pelquin::PocketSphinxRecognizerProvider;

namespace {

const QString kClip = QStringLiteral("sense_and_sensibility_01_austen_64kb-0880.wav");
// Eight words, in lower case and without the hyphen, because wordsFound compares whole words
// exactly. The usual threshold of 6 in these tests lets two of them be misheard.
const QString kClipText = QStringLiteral("he was not an ill disposed young man");
// The page of the clip and of the one read after it.
const QString kTwoSentences =
    QStringLiteral("He was not an ill-disposed young man. He might even have been made amiable himself.");

// The tests that need this folder assert that it loads, so on a machine without the model they
// fail rather than being skipped.
QString installedModel()
{
    return QDir(PocketSphinxRecognizerProvider::defaultModelRoot()).filePath(QStringLiteral("en-us"));
}

// The clips are 16 kHz mono 16-bit PCM with a plain 44-byte header.
std::vector<float> readClip(const QString &name)
{
    QFile file(QDir(pelquin::test::librivoxDir()).filePath(name));
    // A file that cannot be opened gives an empty vector, not a failure, so a test has to check
    // the size itself to tell a missing clip from bad recognition.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll().mid(44);
    // Two bytes make one sample; an odd byte at the end is dropped by the division.
    std::vector<float> samples(size_t(bytes.size() / 2));
    const auto *pcm = reinterpret_cast<const qint16 *>(bytes.constData());
    // Dividing by 32768 brings the samples into the range from -1 to just below 1: 16384 becomes
    // 0.5 and -32768 becomes -1.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(pcm[i]) / 32768.0f;
    return samples;
}

// Counts the words of the expected text that occur anywhere in the transcript. Order is ignored,
// and a word that stands twice in the expected text counts twice even if it was heard once. An
// empty transcript gives 0; "he was young" against kClipText gives 3.
int wordsFound(const QString &transcript, const QString &expected)
{
    const QStringList heard = transcript.split(u' ', Qt::SkipEmptyParts);
    int found = 0;
    for (const QString &word : expected.split(u' '))
        found += heard.contains(word) ? 1 : 0;
    return found;
}

// A model folder whose files hold garbage: pocketsphinx gives up on it with
// a fatal error, which must not end the program.
QString makeBrokenModel(const QTemporaryDir &dir)
{
    // The outer en-us folder lets the temporary directory serve as a model root for the provider,
    // which looks up "en-US" there. The inner one holds the acoustic model files.
    const QString folder = dir.filePath(QStringLiteral("en-us"));
    QDir().mkpath(folder + QStringLiteral("/en-us"));
    // 16 bytes repeated 200 times, so each file has 3200 bytes: it is neither absent nor empty,
    // and a load has to fail on its contents.
    const QByteArray garbage = QByteArray("not a model \x01\x02\x03 ").repeated(200);
    for (const QString &name : {QStringLiteral("en-us.lm.bin"), QStringLiteral("cmudict-en-us.dict"),
                                QStringLiteral("en-us/mdef"), QStringLiteral("en-us/means"),
                                QStringLiteral("en-us/variances"), QStringLiteral("en-us/transition_matrices"),
                                QStringLiteral("en-us/sendump"), QStringLiteral("en-us/noisedict"),
                                QStringLiteral("en-us/feat.params")}) {
        QFile file(QDir(folder).filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(garbage);
    }
    return folder;
}

// Shows the order of calls that the other decoder tests follow: load, page text, begin, process,
// end. Each call returns an error text, and an empty one means success.
TEST(PocketSphinxDecoder, RecognisesSpeechOfTheInstalledModelWithAPageModel)
{
    PocketSphinxDecoder decoder;
    ASSERT_EQ(decoder.load(installedModel()), QString());
    ASSERT_EQ(decoder.setPageText(kTwoSentences), QString());
    ASSERT_EQ(decoder.beginStream(), QString());
    const std::vector<float> samples = readClip(kClip);
    // More than one second of audio at 16 kHz; this also stops the test here when the clip could
    // not be read.
    ASSERT_GT(samples.size(), 16000u);
    QStringList partials;
    // 1600 samples are 100 ms, so the transcript is looked at ten times for each second of audio.
    for (size_t at = 0; at < samples.size(); at += 1600) {
        // Keeps the last span inside the vector: for 50000 samples there are 31 full steps and a
        // last one of 400.
        const size_t count = std::min<size_t>(1600, samples.size() - at);
        ASSERT_EQ(decoder.process(std::span<const float>(samples.data() + at, count)), QString());
        // Only a changed transcript is added, apart from the first, which may be empty. Three
        // entries therefore mean that the text changed at least twice on the way.
        if (partials.isEmpty() || partials.last() != decoder.transcript())
            partials.append(decoder.transcript());
    }
    ASSERT_EQ(decoder.endStream(), QString());
    const QString transcript = decoder.transcript();
    EXPECT_GE(wordsFound(transcript, kClipText), 6) << transcript.toStdString();
    // The transcript grew while the audio came in.
    EXPECT_GE(partials.size(), 3);
}

// Two sentences with a pause between them: the decoder says it is at a
// pause once the first sentence is over, holding all of its words, and no
// longer once the second one is being said.
TEST(PocketSphinxDecoder, SaysWhenTheSpeakerPausesAfterASentence)
{
    PocketSphinxDecoder decoder;
    ASSERT_EQ(decoder.load(installedModel()), QString());
    ASSERT_EQ(decoder.setPageText(kTwoSentences), QString());
    ASSERT_EQ(decoder.beginStream(), QString());
    const std::vector<float> first = readClip(kClip);
    const std::vector<float> second = readClip(QStringLiteral("sense_and_sensibility_01_austen_64kb-0930.wav"));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const std::vector<float> silence(16000, 0.0f);
    // 10 ms a step, short enough to see the state right after a pause begins instead of somewhere
    // inside a longer block.
    constexpr size_t step = 160;
    // Which parts of the audio the decoder spent at a pause, and what it had
    // heard when the pause began.
    auto feed = [&](const std::vector<float> &samples, int *pausedSteps, QString *heardAtPause) {
        // A failed ASSERT in here leaves just the lambda, which has to return void for that; the
        // test itself goes on with the next feed.
        for (size_t at = 0; at < samples.size(); at += step) {
            ASSERT_EQ(decoder.process(std::span<const float>(samples.data() + at, std::min(step, samples.size() - at))),
                      QString());
            *pausedSteps += decoder.atPause() ? 1 : 0;
            // A later pause overwrites an earlier one, so after the clip and the silence the
            // string holds the words known when the last pause began.
            if (decoder.pauseBegan() && heardAtPause)
                *heardAtPause = decoder.transcript();
        }
    };
    int pausedInFirst = 0;
    int pausedInSilence = 0;
    int pausedInSecond = 0;
    QString heardAtPause;
    feed(first, &pausedInFirst, &heardAtPause);
    feed(silence, &pausedInSilence, &heardAtPause);
    // Taken after the silence, so that comparing it with heardAtPause shows that no word was added
    // or changed once the pause had begun.
    const QString afterFirst = decoder.transcript();
    // The null pointer keeps a pause in the second clip from replacing the words noted for the
    // first.
    feed(second, &pausedInSecond, nullptr);
    EXPECT_FALSE(decoder.atPause());
    // The silence is 16000 / 160 = 100 steps long. The decoder may take a while to decide that
    // speech is over, but more than 30 steps, or 300 ms, must count as a pause.
    EXPECT_GT(pausedInSilence, 30) << "the second of silence is a pause";
    EXPECT_GE(wordsFound(heardAtPause, kClipText), 6) << heardAtPause.toStdString();
    EXPECT_EQ(heardAtPause.toStdString(), afterFirst.toStdString());
    // Speech is no pause: the clip of the second sentence starts with a short
    // lead-in of silence at most.
    EXPECT_LT(pausedInSecond, int(second.size() / step) / 4);
    ASSERT_EQ(decoder.endStream(), QString());
    // What was heard before the pause must stay as it was: neither the second sentence nor the end
    // of the stream may rewrite it.
    EXPECT_TRUE(decoder.transcript().startsWith(afterFirst));
    // A new stream starts without a pause.
    ASSERT_EQ(decoder.beginStream(), QString());
    EXPECT_FALSE(decoder.atPause());
}

TEST(PocketSphinxDecoder, PageWordsAreTheOnesTheDictionaryKnows)
{
    PocketSphinxDecoder decoder;
    ASSERT_EQ(decoder.load(installedModel()), QString());
    // The words come back in page order with repeats kept, in lower case and without punctuation.
    // The hyphen splits "well-known" into two words, and the unknown "qzxqzv" is left out without
    // an error.
    EXPECT_EQ(decoder.pageWordsInDictionary(QStringLiteral("Hello, WORLD! [pause] qzxqzv — well-known hello")),
              (QStringList{"hello", "world", "pause", "well", "known", "hello"}));
    // The model is built once per page text, however often a stream restarts.
    const QString page = QStringLiteral("He might even have been made amiable himself.");
    for (int restart = 0; restart < 3; ++restart) {
        ASSERT_EQ(decoder.setPageText(page), QString());
        ASSERT_EQ(decoder.beginStream(), QString());
        ASSERT_EQ(decoder.endStream(), QString());
    }
    EXPECT_EQ(decoder.pageModelBuilds(), 1);
    // A page without one known word falls back to the general model, and
    // the page before is still at hand when it comes back.
    EXPECT_EQ(decoder.setPageText(QStringLiteral("qzxqzv vvqqzz")), QString());
    ASSERT_EQ(decoder.setPageText(page), QString());
    // Neither the fallback nor the return to the earlier page built a model, so the count has not
    // moved.
    EXPECT_EQ(decoder.pageModelBuilds(), 1);
    // One more word makes it a different page text, which needs a model of its own.
    ASSERT_EQ(decoder.setPageText(page + QStringLiteral(" Amen.")), QString());
    EXPECT_EQ(decoder.pageModelBuilds(), 2);
}

TEST(PocketSphinxDecoder, PreparedPagesAreKeptUntilNewerOnesPushThemOut)
{
    PocketSphinxDecoder decoder;
    ASSERT_EQ(decoder.load(installedModel()), QString());
    // Each number makes another page text, while the words of the clip stay in all of them, so the
    // page that is built again at the end can still be checked against the clip.
    const auto page = [](int n) { return QStringLiteral("He was not an ill disposed young man number %1.").arg(n); };
    // A prepared page is ready for its stream without a second build.
    ASSERT_EQ(decoder.preparePage(page(0)), QString());
    EXPECT_TRUE(decoder.hasPageModel(page(0)));
    // Puts page 0 in use. That is what protects it below, although it is the oldest of the pages.
    ASSERT_EQ(decoder.setPageText(page(0)), QString());
    EXPECT_EQ(decoder.pageModelBuilds(), 1);
    // Newer pages push out the least recently used, never the one in use.
    for (int n = 1; n <= PocketSphinxDecoder::keptPageModels; ++n)
        ASSERT_EQ(decoder.preparePage(page(n)), QString());
    // The loop brings the total to one page more than may be kept, so exactly one has to go. With
    // a limit of 4, pages 1 to 4 join page 0, five models are built, and page 1 is dropped.
    EXPECT_EQ(decoder.pageModelBuilds(), 1 + PocketSphinxDecoder::keptPageModels);
    EXPECT_TRUE(decoder.hasPageModel(page(0)));
    EXPECT_FALSE(decoder.hasPageModel(page(1)));
    for (int n = 2; n <= PocketSphinxDecoder::keptPageModels; ++n)
        EXPECT_TRUE(decoder.hasPageModel(page(n))) << n;
    // A page pushed out is built again when it comes back, and still decodes.
    ASSERT_EQ(decoder.setPageText(page(1)), QString());
    // The count goes up again because page 1 had lost its model; had it been kept, setPageText
    // would have reused it as it did for page 0.
    EXPECT_EQ(decoder.pageModelBuilds(), 2 + PocketSphinxDecoder::keptPageModels);
    const std::vector<float> samples = readClip(kClip);
    ASSERT_FALSE(samples.empty());
    ASSERT_EQ(decoder.beginStream(), QString());
    for (size_t at = 0; at < samples.size(); at += 160)
        ASSERT_EQ(decoder.process(std::span<const float>(samples.data() + at, std::min<size_t>(160, samples.size() - at))),
                  QString());
    ASSERT_EQ(decoder.endStream(), QString());
    EXPECT_GE(wordsFound(decoder.transcript(), kClipText), 6) << decoder.transcript().toStdString();
}

// The page models weigh their words more than the general model does; the
// general model, which dictation uses, keeps the weight it has.
TEST(PocketSphinxDecoder, OnlyPageModelsTakeThePageLanguageWeight)
{
    const std::vector<float> clip = readClip(kClip);
    ASSERT_FALSE(clip.empty());
    // The transcripts of the same clip with the general model and with a page model. Both stay
    // empty when the model did not load.
    struct Heard
    {
        QString general;
        QString page;
    };
    // Makes a new decoder for each weight, so no page model built with one weight can be reused
    // for the other.
    const auto decode = [&clip](double pageWeight) {
        // The two runs differ in the page weight alone, so a difference between their transcripts
        // has to come from it.
        pelquin::PocketSphinxDecoderSettings settings = pelquin::PocketSphinxDecoderSettings::forReading();
        settings.pageLanguageWeight = pageWeight;
        PocketSphinxDecoder decoder;
        Heard heard;
        // The empty result does not pass unseen: it fails the check that the first general
        // transcript is not empty, or the one that both general transcripts are equal.
        if (!decoder.load(installedModel(), settings).isEmpty())
            return heard;
        // An error becomes a placeholder that cannot count as recognition: "(not" with its bracket
        // is not the word "not", so wordsFound gives 0 for it.
        const auto transcript = [&decoder, &clip](const QString &page) {
            if (!decoder.setPageText(page).isEmpty() || !decoder.beginStream().isEmpty())
                return QStringLiteral("(not decoded)");
            for (size_t at = 0; at < clip.size(); at += 160)
                decoder.process(std::span<const float>(clip.data() + at, std::min<size_t>(160, clip.size() - at)));
            decoder.endStream();
            return decoder.transcript();
        };
        // A page whose words are not those said, so that the weight tells.
        heard.page = transcript(QStringLiteral("We have a lot to talk about before the vote on Friday."));
        // An empty page text selects the general model. It runs second on the same decoder, so a
        // page weight that stayed behind after the first run would show up here.
        heard.general = transcript(QString());
        return heard;
    };
    const Heard library = decode(0);
    const Heard heavy = decode(30);
    ASSERT_FALSE(library.general.isEmpty());
    // Half of the eight words is enough here, since no page text helps the general model towards
    // the sentence.
    EXPECT_GE(wordsFound(library.general, kClipText), 4) << library.general.toStdString();
    // The transcripts must match exactly, not just nearly: the page weight may have no influence
    // at all on the general model.
    EXPECT_EQ(heavy.general, library.general);
    EXPECT_NE(heavy.page, library.page);
}

TEST(PocketSphinxDecoder, BrokenOrMissingModelsAreErrorsNotExits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        PocketSphinxDecoder decoder;
        const QString error = decoder.load(makeBrokenModel(dir));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(decoder.isLoaded());
        // A stream on a decoder whose load failed has to be refused with an error, so a caller
        // that overlooked the load error still gets one.
        EXPECT_FALSE(decoder.beginStream().isEmpty());
    }
    {
        PocketSphinxDecoder decoder;
        // An absent folder is told apart from a damaged model by its message.
        EXPECT_TRUE(decoder.load(dir.filePath(QStringLiteral("nothing-here"))).contains(QLatin1String("missing")));
    }
    // The process still decodes after a broken model.
    PocketSphinxDecoder decoder;
    EXPECT_EQ(decoder.load(installedModel()), QString());
}

TEST(PocketSphinxRecognizerProvider, MapsLocalesToInstalledModelFolders)
{
    PocketSphinxRecognizerProvider provider;
    EXPECT_EQ(provider.modelFolder(QStringLiteral("en-US")), installedModel());
    // Case and separator do not matter: "en_us" and "en-US" both lead to the folder en-us.
    EXPECT_EQ(provider.modelFolder(QStringLiteral("en_us")), installedModel());
    // A locale must name a folder directly under the model root. The entries with ".." would lead
    // out of it, and "en-us/en-us" would lead into the model itself, as the layout in
    // makeBrokenModel shows.
    for (const QString &locale : {QStringLiteral("xx-YY"), QStringLiteral(""), QStringLiteral("../model/en-us"),
                                  QStringLiteral(".."), QStringLiteral("en-us/en-us")})
        EXPECT_TRUE(provider.modelFolder(locale).isEmpty()) << locale.toStdString();
    // A locale without a folder gives a null recogniser, which is why the other tests assert the
    // pointer before they use it.
    EXPECT_EQ(provider.recognizer(QStringLiteral("xx-YY")), nullptr);
}

// Gathers what a task reports. The results arrive on another thread than the one that waits for
// them, so the fields are shared and guarded by the mutex. The handler keeps a pointer to this
// object, which therefore has to outlive the task; the tests declare it before the task, so it is
// destroyed after it.
struct Collected
{
    std::mutex mutex;
    QStringList texts;
    // Whether the latest result ended at a pause; the handler compares the next result with it.
    bool paused = false;
    bool final = false;
    std::optional<pelquin::SpeechTaskError> error;

    pelquin::SpeechTaskHandler handler()
    {
        return [this](const std::optional<pelquin::SpeechTaskResult> &result,
                      const std::optional<pelquin::SpeechTaskError> &failure) {
            std::lock_guard lock(mutex);
            if (result) {
                // A pause beginning is news even when the words stay.
                EXPECT_TRUE(texts.isEmpty() || texts.last() != result->text || result->isFinal
                            || (result->endsAtPause && !paused))
                    << "partial results are posted only when they change";
                // Updated after the check above, which needs the value of the previous result to
                // see whether a pause has just begun.
                paused = result->endsAtPause;
                texts.append(result->text);
                // Once set, it stays set, so a waiting test cannot miss the final result.
                final = final || result->isFinal;
            }
            if (failure)
                error = failure;
        };
    }
    // Takes the lock itself, as do hasError and count. The mutex is not recursive, so a test that
    // already holds it must read the fields directly.
    bool isFinal()
    {
        std::lock_guard lock(mutex);
        return final;
    }
    bool hasError()
    {
        std::lock_guard lock(mutex);
        return error.has_value();
    }
    qsizetype count()
    {
        std::lock_guard lock(mutex);
        return texts.size();
    }
};

TEST(PocketSphinxRecognizer, TaskReportsPartialsThenAFinalTranscript)
{
    PocketSphinxRecognizerProvider provider;
    auto recognizer = provider.recognizer(QStringLiteral("en-US"));
    ASSERT_TRUE(recognizer);
    EXPECT_TRUE(recognizer->isAvailable());
    pelquin::SpeechRequestOptions options;
    options.pageText = QStringLiteral("He was not an ill-disposed young man.");
    auto request = recognizer->makeRequest(options);
    Collected collected;
    // The task starts before there is any audio; what is appended to the request afterwards
    // reaches it through the request.
    auto task = recognizer->recognitionTask(request, collected.handler());
    const std::vector<float> samples = readClip(kClip);
    // Blocks of 4000 samples, a quarter of a second each, are sent without waiting, much faster
    // than a microphone would deliver them.
    for (size_t at = 0; at < samples.size(); at += 4000)
        request->append(std::span<const float>(samples.data() + at, std::min<size_t>(4000, samples.size() - at)));
    request->endAudio();
    // Waiting for an error as well lets a failed task end the test at once with its message,
    // instead of after the full minute.
    ASSERT_TRUE(QTest::qWaitFor([&] { return collected.isFinal() || collected.hasError(); }, 60000));
    std::lock_guard lock(collected.mutex);
    ASSERT_FALSE(collected.error) << collected.error->message.toStdString();
    // The final transcript is one of the entries, so two of them mean that at least one partial
    // result came before it.
    ASSERT_GE(collected.texts.size(), 2);
    EXPECT_GE(wordsFound(collected.texts.last(), kClipText), 6) << collected.texts.last().toStdString();
}

TEST(PocketSphinxRecognizer, NothingArrivesAfterCancel)
{
    PocketSphinxRecognizerProvider provider;
    auto recognizer = provider.recognizer(QStringLiteral("en-US"));
    ASSERT_TRUE(recognizer);
    auto request = recognizer->makeRequest({});
    Collected collected;
    auto task = recognizer->recognitionTask(request, collected.handler());
    const std::vector<float> samples = readClip(kClip);
    // Only half of the clip, so that there is speech left which would change the transcript if the
    // task went on after the cancel.
    request->append(std::span<const float>(samples.data(), samples.size() / 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return collected.count() > 0; }, 60000));
    task->cancel();
    // Read after cancel has returned. From then on the handler may not run again, not even for a
    // result that was already on its way.
    const qsizetype seen = collected.count();
    request->append(std::span<const float>(samples.data() + samples.size() / 2, samples.size() / 2));
    request->endAudio();
    // There is no event to wait for when nothing should happen, so the test gives a late result a
    // second and a half to show itself.
    QTest::qWait(1500);
    EXPECT_EQ(collected.count(), seen);
    // A cancel is the caller's own wish and is not reported as an error.
    EXPECT_FALSE(collected.hasError());
}

TEST(PocketSphinxRecognizer, ReplacingTaskDecodesWhatTheOldOneHadNotYet)
{
    PocketSphinxRecognizerProvider provider;
    auto recognizer = provider.recognizer(QStringLiteral("en-US"));
    ASSERT_TRUE(recognizer);
    const std::vector<float> samples = readClip(kClip);
    // The whole clip arrives at once, far ahead of the decoder.
    auto first = recognizer->makeRequest({});
    Collected old;
    auto oldTask = recognizer->recognitionTask(first, old.handler());
    first->append(samples);
    // Replaced straight away while the microphone keeps going.
    pelquin::SpeechRequestOptions options;
    options.continuesPreviousAudio = true;
    // Made while the first request is still open, so that the audio the old task has not decoded
    // yet can pass to this one.
    auto second = recognizer->makeRequest(options);
    first->endAudio();
    oldTask->cancel();
    Collected next;
    auto newTask = recognizer->recognitionTask(second, next.handler());
    // Nothing was ever appended to the second request, so every word the new task reports comes
    // from audio taken over from the first.
    second->endAudio();
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.isFinal() || next.hasError(); }, 60000));
    std::lock_guard lock(next.mutex);
    ASSERT_FALSE(next.error);
    int heardByOld = 0;
    {
        // Holding both locks cannot block the handlers, since each of them takes only the mutex of
        // its own object.
        std::lock_guard oldLock(old.mutex);
        if (!old.texts.isEmpty())
            heardByOld = wordsFound(old.texts.last(), kClipText);
    }
    // The clip is split at a point that depends on timing, so only the sum is checked: 3 words
    // from the old task and 4 from the new one make 7, which is enough. A word cut in two at the
    // handover may be lost.
    EXPECT_GE(heardByOld + wordsFound(next.texts.last(), kClipText), 6)
        << "old: " << heardByOld << " new: " << next.texts.last().toStdString();
}

TEST(PocketSphinxRecognizer, AudioFarAheadOfTheDecoderEndsTheTaskWithAnError)
{
    PocketSphinxRecognizerProvider provider;
    auto recognizer = provider.recognizer(QStringLiteral("en-US"));
    ASSERT_TRUE(recognizer);
    auto request = recognizer->makeRequest({});
    Collected collected;
    auto task = recognizer->recognitionTask(request, collected.handler());
    // One second more than the queue may hold, at 16000 samples a second. With a limit of 30
    // seconds this would be 31 * 16000 = 496000 samples.
    const std::vector<float> tooMuch(size_t(PocketSphinxRecognizer::maxQueuedSeconds + 1) * 16000, 0.0f);
    request->append(tooMuch);
    ASSERT_TRUE(QTest::qWaitFor([&] { return collected.hasError(); }, 60000));
    EXPECT_EQ(collected.error->code, int(pelquin::SpeechTaskErrorCode::fellBehind));
}

// The recogniser's debug lines, while a test listens for them.
QStringList g_recognizerLines;
// The message handler runs on whichever thread logs the line, while the test reads the list from
// its own.
std::mutex g_recognizerLinesMutex;

// Keeps the debug lines of one category and swallows every other message while it is installed.
// The category may be null, so it is checked before it is compared.
void collectRecognizerLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg && context.category && QLatin1String(context.category) == "pelquin.voice.recognizer") {
        std::lock_guard lock(g_recognizerLinesMutex);
        g_recognizerLines.append(message);
    }
}

TEST(PocketSphinxRecognizer, SaysWhenTheDecoderFallsBehindRealTimeAndCatchesUp)
{
    QLoggingCategory::setFilterRules(QStringLiteral("pelquin.voice.recognizer.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(collectRecognizerLines);
    // Returns a copy made under the lock, so the test can look at the lines while more are being
    // added.
    const auto lines = [] {
        std::lock_guard lock(g_recognizerLinesMutex);
        return g_recognizerLines;
    };
    PocketSphinxRecognizerProvider provider;
    auto recognizer = provider.recognizer(QStringLiteral("en-US"));
    ASSERT_TRUE(recognizer);
    auto request = recognizer->makeRequest({});
    Collected collected;
    auto task = recognizer->recognitionTask(request, collected.handler());
    const std::vector<float> samples = readClip(kClip);
    // Three seconds arrive at once, as after a stall. First the model's
    // load is told, then the stall.
    request->append(samples);
    // The order matters to the checks below: the line about the load has to come first and the one
    // about the stall second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines().size() >= 2; }, 60000));
    EXPECT_TRUE(lines().first().contains(QLatin1String(" loaded in "))) << lines().first().toStdString();
    EXPECT_TRUE(lines().at(1).contains(QLatin1String("fell behind real time by"))) << lines().at(1).toStdString();
    // Then audio comes in small steps again.
    const std::vector<float> step(320, 0.0f);
    // The condition also does the feeding: each time it is tried, it appends 320 samples, or 20 ms
    // of silence, until the third line arrives.
    const bool caughtUp = QTest::qWaitFor(
        [&] {
            request->append(step);
            return lines().size() >= 3;
        },
        60000);
    // Put back before caughtUp is asserted, because a failed ASSERT leaves the test and would keep
    // this handler in place for the tests that follow.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    ASSERT_TRUE(caughtUp);
    EXPECT_TRUE(lines().at(2).contains(QLatin1String("caught up"))) << lines().at(2).toStdString();
    EXPECT_FALSE(collected.hasError());
}

// Who would give the recogniser audio while its model loads is told when
// it can decode: once, after the load, unless it stopped waiting first; and
// not at all once the model is there.
TEST(PocketSphinxRecognizer, SaysOnceWhenItsModelHasLoaded)
{
    PocketSphinxRecognizerProvider provider;
    auto recognizer = std::dynamic_pointer_cast<PocketSphinxRecognizer>(provider.recognizer(QStringLiteral("en-US")));
    ASSERT_TRUE(recognizer);
    // Atomic, because the callback need not run on the thread of the test.
    std::atomic<int> calls{0};
    std::atomic<int> stateWhenCalled{-1};
    auto watch = recognizer->whenLoaded([&] {
        // The state is stored before the counter goes up, so once the test sees a call, the state
        // of that call is there to read.
        stateWhenCalled = int(recognizer->loadState());
        ++calls;
    });
    ASSERT_TRUE(watch) << "the model loads for hundreds of milliseconds";
    std::atomic<int> droppedCalls{0};
    auto dropped = recognizer->whenLoaded([&] { ++droppedCalls; });
    ASSERT_TRUE(dropped);
    // Giving up the handle ends the wait. It is done while the model is still loading, so the
    // callback has no chance to run before.
    dropped.reset();

    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.load() > 0; }, pelquin::test::deadlineMs));
    EXPECT_EQ(stateWhenCalled.load(), int(PocketSphinxRecognizer::LoadState::ready));
    EXPECT_EQ(recognizer->waitUntilLoaded(), PocketSphinxRecognizer::LoadState::ready);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(droppedCalls.load(), 0);
    // With the load over there is no handle, and the callback is not run on the spot either, as
    // the unchanged count below shows.
    EXPECT_FALSE(recognizer->whenLoaded([&] { ++calls; })) << "nothing to wait for";
    EXPECT_EQ(calls.load(), 1);
}

TEST(PocketSphinxRecognizer, SaysWhenItsModelFailedToLoad)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    makeBrokenModel(dir);
    PocketSphinxRecognizerProvider provider(dir.path());
    auto recognizer = std::dynamic_pointer_cast<PocketSphinxRecognizer>(provider.recognizer(QStringLiteral("en-US")));
    ASSERT_TRUE(recognizer);
    std::atomic<int> calls{0};
    auto watch = recognizer->whenLoaded([&] { ++calls; });
    // Garbage can be refused so quickly that the load is over before whenLoaded is called. Then
    // there is no handle and no callback to wait for, and the last check expects 0 calls instead
    // of 1.
    if (watch)
        ASSERT_TRUE(QTest::qWaitFor([&] { return calls.load() > 0; }, pelquin::test::deadlineMs));
    EXPECT_EQ(recognizer->waitUntilLoaded(), PocketSphinxRecognizer::LoadState::failed);
    // A failed load is over just as a successful one is, so there is nothing left to wait for.
    EXPECT_FALSE(recognizer->whenLoaded([&] { ++calls; }));
    EXPECT_EQ(calls.load(), watch ? 1 : 0);
}

TEST(PocketSphinxRecognizer, BrokenModelIsUnavailableAndFailsItsTask)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    makeBrokenModel(dir);
    PocketSphinxRecognizerProvider provider(dir.path());
    auto recognizer = provider.recognizer(QStringLiteral("en-US"));
    ASSERT_TRUE(recognizer) << "the folder exists, so the locale is supported";
    auto request = recognizer->makeRequest({});
    Collected collected;
    auto task = recognizer->recognitionTask(request, collected.handler());
    // No audio was appended: the failure of the model alone has to end the task, or a caller would
    // wait for results that cannot come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return collected.hasError(); }, pelquin::test::deadlineMs));
    EXPECT_EQ(collected.error->code, int(pelquin::SpeechTaskErrorCode::modelFailed));
    EXPECT_TRUE(collected.error->message.startsWith(QLatin1String("The speech model could not be loaded")));
    // Asked only after the task's error has arrived, when the load is known to have failed; the
    // recogniser is handed out before that is known.
    EXPECT_FALSE(recognizer->isAvailable());
    // The load state and its error text are read through the concrete class. The plain pointer
    // stays valid because recognizer still owns the object.
    auto *ours = dynamic_cast<PocketSphinxRecognizer *>(recognizer.get());
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->waitUntilLoaded(), PocketSphinxRecognizer::LoadState::failed);
    EXPECT_FALSE(ours->loadError().isEmpty());
}

} // namespace
