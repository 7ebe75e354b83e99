#include "platform/AudioInput.h"
#include "platform/WavReader.h"

#include "AudioInputTestSupport.h"
#include "common/TestSupport.h"

#include <QAudioDevice>
#include <QFile>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace pelquin;

namespace {

const QString kShortClip = QStringLiteral("/sense_and_sensibility_01_austen_64kb-0880.wav"); // 2.99 s

// What a tap saw, gathered across threads.
struct TapLog {
    std::mutex mutex;
    std::vector<qsizetype> frames;
    std::vector<qint64> arrivalMs;
    std::vector<float> speech;
    std::atomic<int> calls{0};
    std::atomic<bool> onMainThread{false};
    QElapsedTimer clock;

    AudioInput::TapCallback callback()
    {
        clock.start();
        return [this](const AudioInputBuffer &b) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                onMainThread = true;
            std::lock_guard lock(mutex);
            frames.push_back(b.frameCount);
            arrivalMs.push_back(clock.elapsed());
            speech.insert(speech.end(), b.speechSamples.begin(), b.speechSamples.end());
            ++calls;
        };
    }
    qsizetype totalFrames()
    {
        std::lock_guard lock(mutex);
        qsizetype total = 0;
        for (qsizetype f : frames)
            total += f;
        return total;
    }
};

// The microphone stand-in named by PELQUIN_AUDIO_INPUT delivers a LibriVox
// clip in tap-sized buffers, no faster than it would be spoken, in full.
// (How soon each buffer leaves after it is due is bench_audio_input's
// BM_WavStandInLateness: a busy machine may hold the capture thread back.)
TEST(AudioInput, EnvironmentWavStandsInForMicrophoneAtRealTimePace)
{
    const QString path = pelquin::test::librivoxDir() + kShortClip;
    qputenv("PELQUIN_AUDIO_INPUT", path.toUtf8());
    AudioInput input;
    qunsetenv("PELQUIN_AUDIO_INPUT");
    ASSERT_TRUE(input.isFileInput());

    const AudioFormatResult format = input.inputFormat();
    ASSERT_TRUE(format.ok()) << format.error.toStdString();
    ASSERT_EQ(format.format, (AudioFormat{16000, 1}));

    TapLog log;
    QSignalSpy ended(&input, &AudioInput::inputEnded);
    input.installTap(1024, {16000, 1}, log.callback());
    const AudioStatus started = input.start();
    ASSERT_TRUE(started.ok()) << started.error.toStdString();
    EXPECT_TRUE(input.isRunning());
    ASSERT_TRUE(ended.wait(pelquin::test::deadlineMs));
    input.stop();

    EXPECT_FALSE(log.onMainThread);
    EXPECT_EQ(log.totalFrames(), 47840);
    EXPECT_EQ(log.speech.size(), 47840u); // already 16 kHz mono: passed through
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.frames.size(), 47u); // 46 whole buffers and 736 frames
    // Buffer i ends at (i + 1) x 64 ms of audio; it may not arrive before that.
    for (size_t i = 0; i < log.arrivalMs.size(); ++i) {
        const qint64 audioEndMs = (qint64(i) * 1024 + log.frames[i]) * 1000 / 16000;
        EXPECT_GE(log.arrivalMs[i], audioEndMs - 5) << "buffer " << i;
    }
}

// Listening stops and starts again (a page change, the microphone resumed)
// with a new input each time: the recording named by PELQUIN_AUDIO_INPUT goes
// on where it was, is heard exactly once in all, and stays silent after its end.
TEST(AudioInput, EnvironmentWavContinuesWhereTheLastListeningStopped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A path of this test's own: the playhead belongs to the path.
    const QString path = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_TRUE(QFile::copy(pelquin::test::librivoxDir() + kShortClip, path));
    WavReader whole;
    ASSERT_TRUE(whole.open(path).ok());
    std::vector<float> clip;
    ASSERT_TRUE(whole.read(whole.frameCount(), clip).ok());
    ASSERT_EQ(clip.size(), 47840u);

    qputenv("PELQUIN_AUDIO_INPUT", path.toUtf8());
    std::vector<float> heard;
    // The first listening is stopped part way, at a different point each time
    // the clip is followed; the last runs to the end.
    for (const qsizetype stopAfter : {qsizetype(12000), qsizetype(20000), qsizetype(-1)}) {
        AudioInput input;
        ASSERT_TRUE(input.isFileInput());
        TapLog log;
        QSignalSpy ended(&input, &AudioInput::inputEnded);
        input.installTap(1024, {16000, 1}, log.callback());
        ASSERT_TRUE(input.start().ok());
        if (stopAfter > 0)
            ASSERT_TRUE(QTest::qWaitFor([&] { return log.totalFrames() >= stopAfter; }, 60000));
        else
            ASSERT_TRUE(ended.wait(pelquin::test::deadlineMs));
        input.stop();
        std::lock_guard lock(log.mutex);
        heard.insert(heard.end(), log.speech.begin(), log.speech.end());
    }
    ASSERT_EQ(heard.size(), clip.size());
    EXPECT_TRUE(heard == clip); // in order, nothing twice

    // After its end a new listening hears nothing and is told so.
    AudioInput after;
    TapLog log;
    QSignalSpy ended(&after, &AudioInput::inputEnded);
    after.installTap(1024, {16000, 1}, log.callback());
    ASSERT_TRUE(after.start().ok());
    ASSERT_TRUE(ended.wait(pelquin::test::deadlineMs));
    after.stop();
    qunsetenv("PELQUIN_AUDIO_INPUT");
    EXPECT_EQ(log.totalFrames(), 0);
}

// A 44.1 kHz stereo float file, read four hundred times faster than real time,
// comes out as mono tap buffers and 16 kHz speech of the right length.
TEST(AudioInput, WavOfAnyLayoutIsConverted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    const qsizetype frames = 44100 * 3 + 11;
    ASSERT_TRUE(audiotest::writeFile(
        path, audiotest::wavBytes(audiotest::sine(1000.0, 0.5, 44100, 2, frames), 44100, 2,
                                  audiotest::WavEncoding::Float32)));
    AudioInput input(path, 400.0);
    ASSERT_EQ(input.inputFormat().format, (AudioFormat{44100, 2}));

    TapLog log;
    QSignalSpy ended(&input, &AudioInput::inputEnded);
    input.installTap(1102, {44100, 1}, log.callback());
    ASSERT_TRUE(input.start().ok());
    ASSERT_TRUE(ended.wait(pelquin::test::deadlineMs));
    input.stop();

    EXPECT_EQ(log.totalFrames(), frames);
    EXPECT_EQ(log.speech.size(), size_t((qint64(frames) * 16000 + 44099) / 44100));
    const audiotest::SineFit fit = audiotest::fitSine(log.speech, 1000.0, 16000, 400, log.speech.size() - 400);
    EXPECT_NEAR(fit.amplitude, 0.5, 0.005);
    EXPECT_LT(fit.residualRms, 0.002);
}

// After stop() returns nothing runs on the capture thread any more.
TEST(AudioInput, StopIsSynchronous)
{
    const QString path = pelquin::test::librivoxDir() + QStringLiteral("/sense_and_sensibility_01_austen_64kb-0870.wav");
    for (int round = 0; round < 3; ++round) {
        AudioInput input(path, 20.0);
        std::atomic<int> calls{0};
        std::atomic<bool> inside{false};
        input.installTap(256, {16000, 1}, [&](const AudioInputBuffer &) {
            inside = true;
            QThread::usleep(2000); // widen the window in which stop() can land
            ++calls;
            inside = false;
        });
        ASSERT_TRUE(input.start().ok());
        ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 2; }, pelquin::test::deadlineMs));
        input.stop();
        EXPECT_FALSE(inside);
        EXPECT_FALSE(input.isRunning());
        const int atStop = calls;
        QTest::qWait(100);
        EXPECT_EQ(calls, atStop);
    }
}

// An input end already posted when stop() runs is not reported afterwards.
TEST(AudioInput, NoSignalFromAStoppedRun)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("short.wav"));
    ASSERT_TRUE(audiotest::writeFile(path, audiotest::wavBytes(audiotest::sine(440, 0.5, 16000, 1, 64), 16000, 1,
                                                               audiotest::WavEncoding::Int16)));
    AudioInput input(path, 1000.0);
    std::atomic<int> calls{0};
    input.installTap(1024, {16000, 1}, [&](const AudioInputBuffer &) { ++calls; });
    QSignalSpy ended(&input, &AudioInput::inputEnded);
    ASSERT_TRUE(input.start().ok());
    // Wait without running this thread's events, so the posted end stays queued.
    for (int i = 0; i < 500 && calls == 0; ++i)
        QThread::msleep(10);
    ASSERT_GT(calls, 0);
    QThread::msleep(50);
    input.stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(ended.count(), 0);
}

TEST(AudioInput, UnusableFileOrTapIsAnErrorValue)
{
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.wav"));
    ASSERT_TRUE(audiotest::writeFile(broken, QByteArray("RIFF\0\0\0\0WAVEjunk", 16)));
    const QString good = dir.filePath(QStringLiteral("good.wav"));
    ASSERT_TRUE(audiotest::writeFile(good, audiotest::wavBytes(audiotest::sine(440, 0.5, 48000, 2, 4800), 48000, 2,
                                                               audiotest::WavEncoding::Int16)));
    const auto noop = [](const AudioInputBuffer &) {};

    for (const QString &path : {dir.filePath(QStringLiteral("missing.wav")), broken}) {
        AudioInput input(path, 1.0);
        const AudioFormatResult format = input.inputFormat();
        EXPECT_FALSE(format.ok());
        EXPECT_FALSE(format.format.isValid());
        input.installTap(1200, {48000, 1}, noop);
        const AudioStatus status = input.start();
        EXPECT_FALSE(status.ok());
        EXPECT_FALSE(status.error.isEmpty());
        EXPECT_FALSE(input.isRunning());
    }

    const struct {
        const char *name;
        quint32 frames;
        AudioFormat tap;
    } badTaps[] = {
        {"other rate", 1200, {44100, 1}},
        {"channels that cannot be made", 1200, {48000, 3}},
        {"zero frames", 0, {48000, 1}},
    };
    for (const auto &c : badTaps) {
        SCOPED_TRACE(c.name);
        AudioInput input(good, 1.0);
        input.installTap(c.frames, c.tap, noop);
        EXPECT_FALSE(input.start().ok());
        EXPECT_FALSE(input.isRunning());
    }
    AudioInput input(good, 1.0);
    EXPECT_FALSE(input.start().ok()); // no tap
}

// This machine has no audio devices: listing gives an empty list and a
// microphone input reports an error value instead of failing later.
TEST(AudioInput, NoDevicesIsAnErrorValue)
{
    const QList<AudioInputDeviceInfo> devices = AudioInput::inputDevices();
    for (const AudioInputDeviceInfo &d : devices)
        EXPECT_FALSE(d.id.isEmpty());
    if (!QMediaDevices::defaultAudioInput().isNull())
        GTEST_SKIP() << "an input device exists here";
    EXPECT_TRUE(devices.isEmpty());

    AudioInput input;
    ASSERT_FALSE(input.isFileInput());
    input.setDevice("no-such-device");
    const AudioFormatResult format = input.inputFormat();
    EXPECT_FALSE(format.ok());
    EXPECT_FALSE(format.format.isValid());
    input.installTap(1024, {16000, 1}, [](const AudioInputBuffer &) {});
    const AudioStatus status = input.start();
    EXPECT_FALSE(status.ok());
    EXPECT_FALSE(input.isRunning());
}

} // namespace
