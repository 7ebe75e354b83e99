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

    // One transcript update, as the recogniser handles it: the transcript
    // is matched, then, when a pause began with it, the pause settles what
    // was said. False when either moved the position anywhere but forward.
    bool heard(const QString &transcript, bool pauseBegins)
    {
        if (const auto moved = matcher.matchCharacters(transcript, position, now)) {
            if (*moved <= position)
                return false;
            position = *moved;
        }
        if (const auto moved = pauseBegins ? matcher.pauseHeard(transcript, position) : std::nullopt) {
            if (*moved <= position)
                return false;
            position = *moved;
        }
        return true;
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
    int updates = 0;

    const auto match = [&] {
        const QString transcript = decoder.transcript();
        if (transcript == follower.lastTranscript)
            return;
        follower.lastTranscript = transcript;
        ++updates;
        follower.now += 100ms;
        ASSERT_TRUE(follower.heard(transcript, false)) << "the position only moves forward";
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
        EXPECT_GE(follower.position, end - 20) << clip << " heard: " << qPrintable(follower.lastTranscript);
        EXPECT_LE(follower.position, end + 8) << clip;
    }
    ASSERT_EQ(decoder.endStream(), QString());
    match();
    EXPECT_GT(updates, 20);
    // The last sentence is reached.
    EXPECT_GE(follower.position, int(text.indexOf(QStringLiteral("amiable himself"))));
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
    int pauses = 0;
    int sentenceEnd = 0;
    // What the recogniser does with every 10 ms of audio decoded.
    const auto decode = [&](const std::vector<float> &samples) {
        for (size_t at = 0; at < samples.size(); at += 160) {
            ASSERT_EQ(decoder.process(std::span<const float>(samples.data() + at, std::min<size_t>(160, samples.size() - at))),
                      QString());
            follower.now += 10ms;
            const QString transcript = decoder.transcript();
            const bool pauseBegins = decoder.pauseBegan();
            if (transcript == follower.lastTranscript && !pauseBegins)
                continue;
            follower.lastTranscript = transcript;
            pauses += pauseBegins ? 1 : 0;
            ASSERT_TRUE(follower.heard(transcript, pauseBegins)) << "the position only moves forward";
            ASSERT_LE(follower.position, sentenceEnd) << "ahead of the sentence being read: " << qPrintable(transcript);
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
        EXPECT_EQ(follower.position, clipEnds[clip])
            << kClips[clip] << " heard: " << qPrintable(follower.lastTranscript);
    }
    EXPECT_GE(pauses, 5);
    ASSERT_EQ(decoder.endStream(), QString());
}

// One of our own synthetic readings (tests/fixtures/following), decoded with
// its page's model and followed as the recogniser follows a reader.
struct FollowedReading
{
    QStringList words;          // the page's display words
    std::vector<double> starts; // seconds into the recording, per word
    std::vector<double> ends;
    std::vector<double> covered; // when the position first covered each word (-1: never)
    double seconds = 0;          // the recording and a second of silence after it
    QString error;
};

FollowedReading follow(const QString &name)
{
    FollowedReading r;
    const QString folder = QStringLiteral(PELQUIN_FIXTURES_DIR "/following/");
    QFile words(folder + name + QStringLiteral(".words"));
    QFile page(folder + name + QStringLiteral(".txt"));
    if (!words.open(QIODevice::ReadOnly) || !page.open(QIODevice::ReadOnly)) {
        r.error = QStringLiteral("fixture missing");
        return r;
    }
    for (const QByteArray &line : words.readAll().split('\n')) {
        if (const QList<QByteArray> fields = line.split('\t'); fields.size() == 3) {
            r.starts.push_back(fields[1].toDouble());
            r.ends.push_back(fields[2].toDouble());
        }
    }
    const QString text = splitTextIntoWords(QString::fromUtf8(page.readAll()).trimmed()).join(u' ');
    r.words = text.split(u' ');
    if (qsizetype(r.ends.size()) != r.words.size()) {
        r.error = QStringLiteral("the word timings do not fit the page");
        return r;
    }

    pelquin::PocketSphinxDecoder decoder;
    pelquin::WavReader wav;
    std::vector<float> samples;
    if (!(r.error = decoder.load(kModelFolder)).isEmpty() || !(r.error = decoder.setPageText(text)).isEmpty()
        || !(r.error = decoder.beginStream()).isEmpty())
        return r;
    if (!wav.open(folder + name + QStringLiteral(".wav")).ok() || !wav.read(wav.frameCount(), samples).ok()) {
        r.error = QStringLiteral("the recording could not be read");
        return r;
    }
    samples.resize(samples.size() + 16000, 0.0f);
    r.seconds = double(samples.size()) / 16000.0;

    Follower follower(text);
    r.covered.assign(size_t(r.words.size()), -1);
    for (size_t at = 0; at < samples.size(); at += 160) {
        const size_t count = std::min<size_t>(160, samples.size() - at);
        if (!(r.error = decoder.process(std::span<const float>(samples.data() + at, count))).isEmpty())
            return r;
        follower.now += 10ms;
        const QString transcript = decoder.transcript();
        const bool pauseBegins = decoder.pauseBegan();
        follower.heard(transcript, pauseBegins);
        // A word is covered once the position is past its last letter.
        int start = 0;
        for (qsizetype w = 0; w < r.words.size(); ++w) {
            int letters = int(r.words[w].size());
            while (letters > 1 && !r.words[w][letters - 1].isLetterOrNumber())
                --letters;
            if (r.covered[size_t(w)] < 0 && follower.position >= start + letters)
                r.covered[size_t(w)] = double(at + count) / 16000.0;
            start += int(r.words[w].size()) + 1;
        }
    }
    r.error = decoder.endStream();
    return r;
}

// A synthetic voice whose "just" and "came" pocketsphinx hears as other
// words ("the", "to you"): each is reached before the speaker finishes the
// word after it, not only when that word is heard.
TEST(SpeechMatchingRecognitionTest, AWordHeardAsAnotherIsReachedBeforeTheNextOneEnds)
{
    if (!QDir(kModelFolder).exists())
        GTEST_SKIP() << "pocketsphinx model not installed";
    const FollowedReading r = follow(QStringLiteral("espeak-harbour"));
    ASSERT_EQ(r.error, QString());
    for (qsizetype w = 0; w < r.words.size(); ++w) {
        ASSERT_GE(r.covered[size_t(w)], 0) << qPrintable(r.words[w]) << " never reached";
        const double bound = w + 1 < r.words.size() ? r.ends[size_t(w) + 1] : r.seconds;
        EXPECT_LE(r.covered[size_t(w)], bound) << qPrintable(r.words[w]);
    }
}

// A speaker's sentence of their own between two of the page's: what
// pocketsphinx hears of it never carries the position past the first word
// of the next page sentence before the speaker says it.
TEST(SpeechMatchingRecognitionTest, AnAsideBetweenSentencesKeepsThePosition)
{
    if (!QDir(kModelFolder).exists())
        GTEST_SKIP() << "pocketsphinx model not installed";
    const FollowedReading r = follow(QStringLiteral("espeak-adlib"));
    ASSERT_EQ(r.error, QString());
    const qsizetype we = r.words.indexOf(QStringLiteral("We"));
    ASSERT_GT(we, 0);
    // The aside is the gap between "tonight." and "We".
    ASSERT_GT(r.starts[size_t(we)] - r.ends[size_t(we) - 1], 2.0);
    EXPECT_GE(r.covered[size_t(we) + 1], r.starts[size_t(we)]) << "\"have\" covered during the aside";
    for (qsizetype w = 0; w < r.words.size(); ++w)
        EXPECT_GE(r.covered[size_t(w)], 0) << qPrintable(r.words[w]) << " never reached";
}

} // namespace
