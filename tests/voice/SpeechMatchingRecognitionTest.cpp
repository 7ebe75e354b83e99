// The matcher against what a real recogniser hears: pocketsphinx decodes the
// LibriVox clips of a page read aloud, and every partial transcript is
// matched as the recogniser would match it.
#include "voice/SpeechMatching.h"

#include "common/ManualClock.h"
#include "common/TestSupport.h"
#include "platform/PocketSphinxDecoder.h"
#include "platform/WavReader.h"
#include "core/WordSplitting.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The page as a writer would type it: capitals, punctuation, a cue.
const QString kPage = QStringLiteral(
    "And Mister John Dashwood had then leisure to consider how much there might be prudently in his power to do for "
    "them. He was not an ill-disposed young man, [beat] unless to be rather cold-hearted and rather selfish is to be "
    "ill-disposed. Had he married a more amiable woman, he might have been made still more respectable than he was; "
    "he might even have been made amiable himself.");

const char *const kClips[] = {"sense_and_sensibility_01_austen_64kb-0870.wav", "sense_and_sensibility_01_austen_64kb-0880.wav",
                              "sense_and_sensibility_01_austen_64kb-0890.wav", "sense_and_sensibility_01_austen_64kb-0920.wav",
                              "sense_and_sensibility_01_austen_64kb-0930.wav"};

const QString kModelFolder = QStringLiteral("/usr/share/pocketsphinx/model/en-us");

bool modelAndClipsInstalled()
{
    return QDir(kModelFolder).exists()
           && QFile::exists(QDir(pelquin::test::librivoxDir()).filePath(QString::fromLatin1(kClips[0])));
}

// The recogniser's matching state for one stream over the page.
struct Follower
{
    SpeechMatcher matcher;
    int position = 0;
    pelquin::MonotonicTime now = ManualClock().now();
    QString lastTranscript;

    explicit Follower(const QString &text)
    {
        matcher.setSourceText(text);
        position = matcher.advancePastAnnotations(0);
        matcher.beginStream(position);
    }
};

TEST(SpeechMatchingRecognitionTest, FollowsPocketSphinxThroughAPageReadAloud)
{
    if (!modelAndClipsInstalled())
        GTEST_SKIP() << "pocketsphinx model or test recordings not installed";

    pelquin::PocketSphinxDecoder decoder;
    ASSERT_EQ(decoder.load(kModelFolder), QString());
    // The general model only: what is heard is not biased toward the page.
    ASSERT_EQ(decoder.beginStream(), QString());

    const QString text = splitTextIntoWords(kPage).join(u' ');
    Follower follower(text);
    SpeechMatcher &matcher = follower.matcher;
    int &position = follower.position;
    pelquin::MonotonicTime &now = follower.now;
    QString &lastTranscript = follower.lastTranscript;
    int updates = 0;

    const auto match = [&] {
        const QString transcript = decoder.transcript();
        if (transcript == lastTranscript)
            return;
        lastTranscript = transcript;
        ++updates;
        now += 100ms;
        if (const auto moved = matcher.matchCharacters(transcript, position, now)) {
            ASSERT_GT(*moved, position);
            position = *moved;
        }
    };

    std::vector<float> samples;
    int clipsDone = 0;
    const int clipEnds[] = {int(text.indexOf(QStringLiteral("He was"))), int(text.indexOf(QStringLiteral("unless"))),
                            int(text.indexOf(QStringLiteral("Had he"))), int(text.indexOf(QStringLiteral("he might even"))),
                            int(text.size())};
    for (const char *clip : kClips) {
        pelquin::WavReader wav;
        ASSERT_TRUE(wav.open(QDir(pelquin::test::librivoxDir()).filePath(QString::fromLatin1(clip))).ok());
        ASSERT_EQ(wav.format().sampleRate, 16000);
        // A pause between sentences, as a speaker makes one.
        const std::vector<float> silence(8000, 0.0f);
        ASSERT_EQ(decoder.process(silence), QString());
        while (!wav.atEnd()) {
            ASSERT_TRUE(wav.read(1600, samples).ok());  // 0.1 s, as the tap delivers it
            ASSERT_EQ(decoder.process(samples), QString());
            match();
        }
        ASSERT_EQ(decoder.process(silence), QString());
        match();
        // After each sentence the position is within a few words of its end,
        // and never past the next sentence's first words.
        const int end = clipEnds[clipsDone++];
        EXPECT_GE(position, end - 20) << clip << " heard: " << qPrintable(lastTranscript);
        EXPECT_LE(position, end + 8) << clip;
    }
    ASSERT_EQ(decoder.endStream(), QString());
    match();
    EXPECT_GT(updates, 20);
    // The last sentence is reached.
    EXPECT_GE(position, int(text.indexOf(QStringLiteral("amiable himself"))));
}

// With the page's own model, as the recogniser follows a reader: every
// word of every sentence is reached by the time the reader pauses after it,
// the last word of the first sentence included, which pocketsphinx never
// hears; and the position is never ahead of the sentence being read.
TEST(SpeechMatchingRecognitionTest, EveryWordIsReachedWhenTheReaderPausesAfterASentence)
{
    if (!modelAndClipsInstalled())
        GTEST_SKIP() << "pocketsphinx model or test recordings not installed";

    const QString text = splitTextIntoWords(kPage).join(u' ');
    pelquin::PocketSphinxDecoder decoder;
    ASSERT_EQ(decoder.load(kModelFolder), QString());
    ASSERT_EQ(decoder.setPageText(text), QString());
    ASSERT_EQ(decoder.beginStream(), QString());

    Follower follower(text);
    SpeechMatcher &matcher = follower.matcher;
    int &position = follower.position;
    pelquin::MonotonicTime &now = follower.now;
    QString &lastTranscript = follower.lastTranscript;
    bool paused = false;
    int pauses = 0;
    int sentenceEnd = 0;
    // What the recogniser does with every 10 ms of audio decoded.
    const auto decode = [&](const std::vector<float> &samples) {
        for (size_t at = 0; at < samples.size(); at += 160) {
            ASSERT_EQ(decoder.process(std::span<const float>(samples.data() + at, std::min<size_t>(160, samples.size() - at))),
                      QString());
            now += 10ms;
            const QString transcript = decoder.transcript();
            const bool pauseBegins = decoder.atPause() && !paused;
            paused = decoder.atPause();
            if (transcript == lastTranscript && !pauseBegins)
                continue;
            lastTranscript = transcript;
            if (const auto moved = matcher.matchCharacters(transcript, position, now)) {
                ASSERT_GT(*moved, position);
                position = *moved;
            }
            if (pauseBegins) {
                ++pauses;
                if (const auto moved = matcher.pauseHeard(transcript, position)) {
                    ASSERT_GT(*moved, position);
                    position = *moved;
                }
            }
            ASSERT_LE(position, sentenceEnd) << "ahead of the sentence being read: " << qPrintable(transcript);
        }
    };

    const int clipEnds[] = {int(text.indexOf(QStringLiteral("He was"))), int(text.indexOf(QStringLiteral("unless"))),
                            int(text.indexOf(QStringLiteral("Had he"))), int(text.indexOf(QStringLiteral("he might even"))),
                            int(text.size())};
    const std::vector<float> silence(9600, 0.0f);  // 0.6 s between sentences
    for (int clip = 0; clip < 5; ++clip) {
        pelquin::WavReader wav;
        ASSERT_TRUE(wav.open(QDir(pelquin::test::librivoxDir()).filePath(QString::fromLatin1(kClips[clip]))).ok());
        sentenceEnd = clipEnds[clip];
        std::vector<float> samples;
        ASSERT_TRUE(wav.read(wav.frameCount(), samples).ok());
        decode(samples);
        decode(silence);
        EXPECT_EQ(position, clipEnds[clip]) << kClips[clip] << " heard: " << qPrintable(lastTranscript);
    }
    EXPECT_GE(pauses, 5);
    ASSERT_EQ(decoder.endStream(), QString());
}

// A synthetic voice whose "just" and "came" pocketsphinx hears as other
// words ("the", "to you"): each is reached before the speaker finishes the
// word after it, not only when that word is heard.
TEST(SpeechMatchingRecognitionTest, AWordHeardAsAnotherIsReachedBeforeTheNextOneEnds)
{
    const QString folder = QStringLiteral(PELQUIN_FIXTURES_DIR "/following");
    if (!QDir(kModelFolder).exists())
        GTEST_SKIP() << "pocketsphinx model not installed";

    QFile words(folder + QStringLiteral("/espeak-harbour.words"));
    QFile page(folder + QStringLiteral("/espeak-harbour.txt"));
    ASSERT_TRUE(words.open(QIODevice::ReadOnly) && page.open(QIODevice::ReadOnly));
    std::vector<double> wordEnds;  // seconds into the recording
    for (const QByteArray &line : words.readAll().split('\n')) {
        if (const QList<QByteArray> fields = line.split('\t'); fields.size() == 3)
            wordEnds.push_back(fields[2].toDouble());
    }
    const QString text = splitTextIntoWords(QString::fromUtf8(page.readAll()).trimmed()).join(u' ');
    const QStringList display = text.split(u' ');
    ASSERT_EQ(qsizetype(wordEnds.size()), display.size());

    pelquin::PocketSphinxDecoder decoder;
    ASSERT_EQ(decoder.load(kModelFolder), QString());
    ASSERT_EQ(decoder.setPageText(text), QString());
    ASSERT_EQ(decoder.beginStream(), QString());
    Follower follower(text);
    pelquin::WavReader wav;
    ASSERT_TRUE(wav.open(folder + QStringLiteral("/espeak-harbour.wav")).ok());
    std::vector<float> samples;
    ASSERT_TRUE(wav.read(wav.frameCount(), samples).ok());
    samples.resize(samples.size() + 16000, 0.0f);  // a second of silence after it

    // When (seconds of audio) the position first covered each word.
    std::vector<double> covered(display.size(), -1);
    bool paused = false;
    for (size_t at = 0; at < samples.size(); at += 160) {
        const size_t count = std::min<size_t>(160, samples.size() - at);
        ASSERT_EQ(decoder.process(std::span<const float>(samples.data() + at, count)), QString());
        follower.now += 10ms;
        const QString transcript = decoder.transcript();
        const bool pauseBegins = decoder.atPause() && !paused;
        paused = decoder.atPause();
        if (const auto moved = follower.matcher.matchCharacters(transcript, follower.position, follower.now))
            follower.position = *moved;
        if (const auto moved = pauseBegins ? follower.matcher.pauseHeard(transcript, follower.position) : std::nullopt)
            follower.position = *moved;
        // A word is covered once the position is past its last letter.
        int start = 0;
        for (qsizetype w = 0; w < display.size(); ++w) {
            int letters = int(display[w].size());
            while (letters > 1 && !display[w][letters - 1].isLetterOrNumber())
                --letters;
            if (covered[size_t(w)] < 0 && follower.position >= start + letters)
                covered[size_t(w)] = double(at + count) / 16000.0;
            start += int(display[w].size()) + 1;
        }
    }
    ASSERT_EQ(decoder.endStream(), QString());
    for (qsizetype w = 0; w < display.size(); ++w) {
        ASSERT_GE(covered[size_t(w)], 0) << qPrintable(display[w]) << " never reached";
        const double bound = w + 1 < display.size() ? wordEnds[size_t(w) + 1] : samples.size() / 16000.0;
        EXPECT_LE(covered[size_t(w)], bound) << qPrintable(display[w]);
    }
}

} // namespace
