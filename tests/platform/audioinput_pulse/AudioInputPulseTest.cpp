// The microphone path against a real sound server: a private PulseAudio
// daemon (no network, its own socket in a temporary folder) with a sine-wave
// source and a stereo monitor source. Its own executable, because Qt connects
// to the sound server once per process.
#include "platform/AudioInput.h"

#include "../AudioInputTestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include "common/TestSupport.h"

using namespace pelquin;

namespace {

class PulseServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (daemon.isEmpty())
            return;
        s_dir = new QTemporaryDir;
        s_socket = s_dir->filePath(QStringLiteral("native"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), s_dir->path());
        env.insert(QStringLiteral("HOME"), s_dir->path());
        s_env = env;
        s_daemon = new QProcess;
        s_daemon->setProcessEnvironment(env);
        s_daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        s_daemon->start(daemon, {
            QStringLiteral("-n"), // no default script: only the modules below
            QStringLiteral("--daemonize=no"),
            QStringLiteral("--exit-idle-time=-1"),
            QStringLiteral("--use-pid-file=no"),
            QStringLiteral("--disable-shm=yes"),
            QStringLiteral("--log-level=error"),
            QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(s_socket),
            QStringLiteral("-L"), QStringLiteral("module-sine-source source_name=testsine rate=44100 frequency=1000"),
            QStringLiteral("-L"), QStringLiteral("module-null-source source_name=stereo rate=48000 channels=2"),
        });
        if (!s_daemon->waitForStarted(5000))
            return;
        if (!QTest::qWaitFor([] { return QFileInfo::exists(s_socket); }, 10000))
            return; // SetUp() reports the missing socket
        // Before anything in this process talks to the sound server.
        qputenv("PULSE_SERVER", ("unix:" + s_socket).toUtf8());
    }

    static void TearDownTestSuite()
    {
        if (s_daemon) {
            s_daemon->terminate();
            if (!s_daemon->waitForFinished(5000))
                s_daemon->kill();
            s_daemon->waitForFinished(5000);
        }
        delete s_daemon;
        s_daemon = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        if (!s_daemon)
            GTEST_SKIP() << "pulseaudio is not installed";
        ASSERT_EQ(s_daemon->state(), QProcess::Running);
        ASSERT_TRUE(QFileInfo::exists(s_socket));
    }

    // Changing the server's devices runs pactl. ThreadSanitizer cannot follow
    // a fork from a process with threads, so those tests skip under it.
    static bool canRunPactl()
    {
#if defined(__SANITIZE_THREAD__)
        return false;
#else
        return true;
#endif
    }

    static bool pactl(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = s_env;
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + s_socket);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("pactl"), args);
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    static bool hasDevice(const QByteArray &id)
    {
        for (const AudioInputDeviceInfo &d : AudioInput::inputDevices()) {
            if (d.id == id)
                return true;
        }
        return false;
    }

    static inline QTemporaryDir *s_dir = nullptr;
    static inline QProcess *s_daemon = nullptr;
    static inline QString s_socket;
    static inline QProcessEnvironment s_env;
};

struct Captured {
    std::mutex mutex;
    std::vector<qsizetype> frames;
    std::vector<float> speech;
    std::vector<qsizetype> speechPerBuffer;

    AudioInput::TapCallback callback()
    {
        return [this](const AudioInputBuffer &b) {
            std::lock_guard lock(mutex);
            frames.push_back(b.frameCount);
            speech.insert(speech.end(), b.speechSamples.begin(), b.speechSamples.end());
            speechPerBuffer.push_back(qsizetype(b.speechSamples.size()));
        };
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
};

TEST_F(PulseServer, ListsTheServersSources)
{
    EXPECT_TRUE(hasDevice("testsine"));
    EXPECT_TRUE(hasDevice("stereo"));
    for (const AudioInputDeviceInfo &d : AudioInput::inputDevices())
        EXPECT_FALSE(d.name.isEmpty()) << d.id.constData();
}

// A 1 kHz tone from the chosen device arrives in tap-sized buffers on the
// capture thread and as the same tone at 16 kHz.
TEST_F(PulseServer, CapturesTheChosenDeviceAsSpeechSamples)
{
    AudioInput input;
    ASSERT_FALSE(input.isFileInput());
    input.setDevice("testsine");
    const AudioFormatResult format = input.inputFormat();
    ASSERT_TRUE(format.ok()) << format.error.toStdString();
    ASSERT_EQ(format.format, (AudioFormat{44100, 1}));

    Captured captured;
    input.installTap(1102, {44100, 1}, captured.callback());
    const AudioStatus started = input.start();
    ASSERT_TRUE(started.ok()) << started.error.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return captured.count() >= 60; }, pelquin::test::deadlineMs)); // ~1.5 s
    input.stop();

    std::lock_guard lock(captured.mutex);
    for (qsizetype f : captured.frames)
        ASSERT_EQ(f, 1102);
    // 1102 frames at 44.1 kHz are 399.8 samples at 16 kHz; the first buffer
    // holds back the resampler's look-ahead.
    for (size_t i = 1; i < captured.speechPerBuffer.size(); ++i) {
        EXPECT_GE(captured.speechPerBuffer[i], 399) << i;
        EXPECT_LE(captured.speechPerBuffer[i], 400) << i;
    }
    const std::vector<float> &s = captured.speech;
    ASSERT_GT(s.size(), 8000u);
    const audiotest::SineFit fit = audiotest::fitSine(s, 1000.0, 16000, 400, s.size() - 400);
    EXPECT_GT(fit.amplitude, 0.05);
    EXPECT_LT(fit.residualRms, fit.amplitude * 0.01);
}

// A stereo device at 48 kHz is mixed down for a one-channel tap.
TEST_F(PulseServer, StereoDeviceGivesMonoTapBuffers)
{
    AudioInput input;
    input.setDevice("stereo");
    ASSERT_EQ(input.inputFormat().format, (AudioFormat{48000, 2}));
    Captured captured;
    input.installTap(1200, {48000, 1}, captured.callback());
    ASSERT_TRUE(input.start().ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return captured.count() >= 10; }, pelquin::test::deadlineMs));
    input.stop();
    std::lock_guard lock(captured.mutex);
    for (qsizetype f : captured.frames)
        ASSERT_EQ(f, 1200);
    for (size_t i = 1; i < captured.speechPerBuffer.size(); ++i)
        EXPECT_EQ(captured.speechPerBuffer[i], 400) << i;
}

// A device that appears (or goes) while capturing is a configuration change.
TEST_F(PulseServer, DeviceListChangeIsAConfigurationChange)
{
    if (!canRunPactl())
        GTEST_SKIP() << "no fork under ThreadSanitizer";
    AudioInput input;
    input.setDevice("stereo");
    input.installTap(1200, {48000, 1}, [](const AudioInputBuffer &) {});
    ASSERT_TRUE(input.start().ok());
    QSignalSpy changed(&input, &AudioInput::configurationChanged);
    ASSERT_TRUE(pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                       QStringLiteral("source_name=second"), QStringLiteral("frequency=500")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() > 0; }, pelquin::test::deadlineMs));
    EXPECT_TRUE(QTest::qWaitFor([] { return hasDevice("second"); }, pelquin::test::deadlineMs));
    changed.clear();
    ASSERT_TRUE(pactl({QStringLiteral("unload-module"), QStringLiteral("module-sine-source")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() > 0; }, pelquin::test::deadlineMs));
    EXPECT_TRUE(QTest::qWaitFor([] { return !hasDevice("second") && !hasDevice("testsine"); }, pelquin::test::deadlineMs));
    input.stop();

    // A stopped input stays quiet.
    changed.clear();
    ASSERT_TRUE(pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                       QStringLiteral("source_name=third")}));
    EXPECT_TRUE(QTest::qWaitFor([] { return hasDevice("third"); }, pelquin::test::deadlineMs));
    QTest::qWait(1500);
    EXPECT_EQ(changed.count(), 0);
}

// The captured device goes away: the caller hears of it and can begin again.
TEST_F(PulseServer, DeviceThatGoesAwayIsReported)
{
    if (!canRunPactl())
        GTEST_SKIP() << "no fork under ThreadSanitizer";
    ASSERT_TRUE(pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                       QStringLiteral("source_name=unplugged")}));
    ASSERT_TRUE(QTest::qWaitFor([] { return hasDevice("unplugged"); }, pelquin::test::deadlineMs));
    AudioInput input;
    input.setDevice("unplugged");
    std::atomic<int> buffers{0};
    const AudioFormat format = input.inputFormat().format;
    input.installTap(1024, {format.sampleRate, 1}, [&](const AudioInputBuffer &) { ++buffers; });
    ASSERT_TRUE(input.start().ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return buffers > 2; }, pelquin::test::deadlineMs));
    QSignalSpy changed(&input, &AudioInput::configurationChanged);
    ASSERT_TRUE(pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-source")}));
    // The list changed, whatever the server did with the stream.
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() > 0; }, pelquin::test::deadlineMs));
    input.stop();
    // Put back the stereo source the other tests use.
    ASSERT_TRUE(pactl({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                       QStringLiteral("source_name=stereo"), QStringLiteral("rate=48000"), QStringLiteral("channels=2")}));
}

} // namespace
