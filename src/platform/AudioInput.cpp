#include "platform/AudioInput.h"

#include "platform/AudioInputChunker.h"
#include "platform/Numeric.h"
#include "platform/WavReader.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <QHash>

#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

Q_LOGGING_CATEGORY(lcAudioInput, "pelquin.audio.input", QtWarningMsg)

namespace pelquin {

namespace {

const char kInputVariable[] = "PELQUIN_AUDIO_INPUT";

QString audioErrorText(QAudio::Error error)
{
    switch (error) {
    case QAudio::NoError:
        return {};
    case QAudio::OpenError:
        return QStringLiteral("The audio device could not be opened");
    case QAudio::IOError:
        return QStringLiteral("Reading from the audio device failed");
    case QAudio::UnderrunError:
        return QStringLiteral("The audio device delivered no data");
    case QAudio::FatalError:
        return QStringLiteral("The audio device failed");
    }
    return QStringLiteral("Unknown audio device error");
}

QAudioDevice findDevice(const QByteArray &id)
{
    if (!id.isEmpty()) {
        const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
        for (const QAudioDevice &device : inputs) {
            if (device.id() == id)
                return device;
        }
    }
    return QMediaDevices::defaultAudioInput();
}

// The format we ask the device for: float at its preferred rate and channel
// count when it can, else whatever it prefers (converted sample by sample).
QAudioFormat captureFormatFor(const QAudioDevice &device)
{
    QAudioFormat preferred = device.preferredFormat();
    QAudioFormat wanted = preferred;
    wanted.setSampleFormat(QAudioFormat::Float);
    if (device.isFormatSupported(wanted))
        return wanted;
    wanted.setSampleFormat(QAudioFormat::Int16);
    if (device.isFormatSupported(wanted))
        return wanted;
    return preferred;
}

// Where the recording named by PELQUIN_AUDIO_INPUT stands, by path: every
// input made from the environment shares it, whichever thread stops one.
struct EnvironmentPlayhead
{
    std::mutex mutex;
    QHash<QString, qint64> frames;

    static EnvironmentPlayhead &instance()
    {
        static EnvironmentPlayhead playhead;
        return playhead;
    }
    qint64 position(const QString &path)
    {
        std::lock_guard lock(mutex);
        return frames.value(path, 0);
    }
    void setPosition(const QString &path, qint64 frame)
    {
        std::lock_guard lock(mutex);
        frames.insert(path, frame);
    }
};

// Runs work on the thread of context and waits for its result. Not a blocking
// queued call: that waits on Qt's own semaphore, which the thread sanitizer
// cannot see into, so what the work wrote would look unsynchronised to it. A
// future is an acquire/release hand-off that the program and the checker both
// see. The promise is shared so that the capture thread may still be leaving
// set_value() when the caller has its result and goes on.
template <typename Work>
auto runOnThreadOf(QObject *context, Work work) -> decltype(work())
{
    using Result = decltype(work());
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> result = promise->get_future();
    QMetaObject::invokeMethod(
        context,
        [promise, work = std::move(work)]() mutable {
            if constexpr (std::is_void_v<Result>) {
                work();
                promise->set_value();
            } else {
                promise->set_value(work());
            }
        },
        Qt::QueuedConnection);
    return result.get();
}

} // namespace

struct AudioInput::Private
{
    AudioInput *q = nullptr;
    bool fileMode = false;
    bool sharedPlayhead = false; // the environment's recording: continues across starts
    QString wavPath;
    double pace = 1.0;
    QByteArray deviceId;
    QMediaDevices *mediaDevices = nullptr;
    // Qt 6.4's PulseAudio backend keeps its device list current but does not
    // signal changes, so a running capture also compares snapshots.
    QTimer *devicePoll = nullptr;
    QList<QByteArray> deviceSnapshot;

    static QList<QByteArray> takeDeviceSnapshot();
    void checkDevices();

    quint32 bufferFrames = 0;
    AudioFormat tapFormat;
    TapCallback callback;

    // One capture run. `context` lives on the capture thread and parents the
    // thread-side objects; everything below it is touched only on that thread
    // while the run is on.
    QThread *thread = nullptr;
    QObject *context = nullptr;
    quint64 runGeneration = 0;    // main thread
    quint64 threadGeneration = 0; // capture thread: the run it serves

    std::unique_ptr<AudioInputChunker> chunker;
    std::unique_ptr<WavReader> reader;
    QTimer *paceTimer = nullptr;
    QElapsedTimer clock;
    qint64 startFrame = 0;     // where this run began reading the file
    qint64 deliveredFrame = 0; // where it stopped: the frames read, less those not yet delivered
    std::vector<float> samples;
    QAudioSource *source = nullptr;
    QIODevice *sourceIo = nullptr;
    QAudioFormat sourceFormat;
    AudioFormat sourceAudioFormat;
    QByteArray partialFrame; // bytes of a frame split across reads
    bool finished = false;

    // Capture-thread side.
    AudioStatus setUpOnThread(const QAudioDevice &device, quint64 generation);
    void tearDownOnThread();
    void readFile();
    void readDevice();
    void postFailure(const QString &message);
    void postEnded();
};

QList<QByteArray> AudioInput::Private::takeDeviceSnapshot()
{
    QList<QByteArray> snapshot{QMediaDevices::defaultAudioInput().id()};
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    for (const QAudioDevice &device : inputs)
        snapshot.append(device.id());
    return snapshot;
}

void AudioInput::Private::checkDevices()
{
    QList<QByteArray> now = takeDeviceSnapshot();
    if (now == deviceSnapshot)
        return;
    deviceSnapshot = std::move(now);
    // Only a running capture has a configuration to lose.
    if (thread)
        emit q->configurationChanged();
}

void AudioInput::Private::postFailure(const QString &message)
{
    const quint64 generation = threadGeneration;
    AudioInput *self = q;
    QMetaObject::invokeMethod(
        q,
        [self, generation, message] {
            if (self->d->runGeneration == generation)
                emit self->captureFailed(message);
        },
        Qt::QueuedConnection);
}

void AudioInput::Private::postEnded()
{
    const quint64 generation = threadGeneration;
    AudioInput *self = q;
    QMetaObject::invokeMethod(
        q,
        [self, generation] {
            if (self->d->runGeneration == generation)
                emit self->inputEnded();
        },
        Qt::QueuedConnection);
}

AudioStatus AudioInput::Private::setUpOnThread(const QAudioDevice &device, quint64 generation)
{
    threadGeneration = generation;
    finished = false;
    if (fileMode) {
        const AudioFormat format = reader->format();
        chunker = std::make_unique<AudioInputChunker>(format, tapFormat, bufferFrames, callback);
        paceTimer = new QTimer(context);
        paceTimer->setTimerType(Qt::PreciseTimer);
        // Tick a few times per buffer so buffers leave close to when they are due.
        const double bufferMs = 1000.0 * bufferFrames / format.sampleRate / pace;
        paceTimer->setInterval(checkedInt(bufferMs / 4.0, 1, 1000, 10));
        QObject::connect(paceTimer, &QTimer::timeout, context, [this] { readFile(); });
        clock.start();
        paceTimer->start();
        // Where the recording's time begins, for whoever times the following.
        qCDebug(lcAudioInput).noquote() << "recording" << wavPath << "heard from"
                                        << QString::number(double(startFrame) / format.sampleRate, 'f', 3) << "s";
        return {};
    }

    chunker = std::make_unique<AudioInputChunker>(sourceAudioFormat, tapFormat, bufferFrames, callback);
    source = new QAudioSource(device, sourceFormat, context);
    // Ask for short device periods so that buffers arrive evenly.
    source->setBufferSize(sourceFormat.bytesForFrames(qMax<qint32>(1024, qint32(bufferFrames)) * 2));
    sourceIo = source->start();
    if (!sourceIo || source->error() != QAudio::NoError) {
        const QString message = audioErrorText(source->error());
        delete source;
        source = nullptr;
        sourceIo = nullptr;
        chunker.reset();
        return {message.isEmpty() ? QStringLiteral("The audio device could not be opened") : message};
    }
    QObject::connect(sourceIo, &QIODevice::readyRead, context, [this] { readDevice(); });
    QObject::connect(source, &QAudioSource::stateChanged, context, [this](QAudio::State state) {
        if (state == QAudio::StoppedState && source && source->error() != QAudio::NoError && !finished) {
            finished = true;
            postFailure(audioErrorText(source->error()));
        }
    });
    return {};
}

void AudioInput::Private::tearDownOnThread()
{
    if (paceTimer) {
        paceTimer->stop();
        delete paceTimer;
        paceTimer = nullptr;
    }
    if (reader)
        deliveredFrame = reader->framesRead() - (chunker ? chunker->pendingFrames() : 0);
    if (source) {
        source->stop();
        delete source;
        source = nullptr;
        sourceIo = nullptr;
    }
    chunker.reset();
    samples.clear();
    partialFrame.clear();
}

void AudioInput::Private::readFile()
{
    if (finished || !reader || !chunker)
        return;
    const double elapsed = double(clock.nsecsElapsed()) * 1e-9;
    const int rate = reader->format().sampleRate;
    // At most a second of audio per tick: a fast pace or a stalled thread must
    // not read a long file into memory at once; the rest follows next tick.
    const qint64 due =
        qMin<qint64>(checkedInt<qint64>(elapsed * rate * pace) - (reader->framesRead() - startFrame), rate);
    if (due <= 0)
        return;
    const AudioStatus status = reader->read(due, samples);
    if (!status.ok()) {
        finished = true;
        paceTimer->stop();
        postFailure(status.error);
        return;
    }
    const bool end = reader->atEnd();
    chunker->push(samples, end);
    if (end) {
        finished = true;
        paceTimer->stop();
        postEnded();
    }
}

void AudioInput::Private::readDevice()
{
    if (finished || !sourceIo || !chunker)
        return;
    QByteArray data = sourceIo->readAll();
    const int bytesPerSample = sourceFormat.bytesPerSample();
    const int bytesPerFrame = sourceFormat.bytesPerFrame();
    if (data.isEmpty() || bytesPerSample <= 0 || bytesPerFrame <= 0)
        return;
    if (!partialFrame.isEmpty()) {
        data.prepend(partialFrame);
        partialFrame.clear();
    }
    // Convert whole frames only; a split frame waits for the rest of its bytes.
    const qsizetype whole = data.size() - data.size() % bytesPerFrame;
    if (whole < data.size())
        partialFrame = data.sliced(whole);
    const qsizetype count = whole / bytesPerSample;
    samples.resize(size_t(count));
    if (sourceFormat.sampleFormat() == QAudioFormat::Float) {
        std::memcpy(samples.data(), data.constData(), size_t(count) * sizeof(float));
    } else {
        for (qsizetype i = 0; i < count; ++i)
            samples[size_t(i)] = sourceFormat.normalizedSampleValue(data.constData() + i * bytesPerSample);
    }
    if (!samples.empty())
        chunker->push(samples);
}

AudioInput::AudioInput(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->q = this;
    const QString path = qEnvironmentVariable(kInputVariable);
    if (!path.isEmpty()) {
        d->fileMode = true;
        d->sharedPlayhead = true;
        d->wavPath = path;
        return;
    }
    d->mediaDevices = new QMediaDevices(this);
    d->deviceSnapshot = Private::takeDeviceSnapshot();
    connect(d->mediaDevices, &QMediaDevices::audioInputsChanged, this, [this] { d->checkDevices(); });
    d->devicePoll = new QTimer(this);
    d->devicePoll->setInterval(1000);
    connect(d->devicePoll, &QTimer::timeout, this, [this] { d->checkDevices(); });
}

AudioInput::AudioInput(const QString &wavPath, double pace, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->q = this;
    d->fileMode = true;
    d->wavPath = wavPath;
    d->pace = clampFinite(pace, 0.01, 10000.0, 1.0);
}

AudioInput::~AudioInput()
{
    stop();
}

QList<AudioInputDeviceInfo> AudioInput::inputDevices()
{
    QList<AudioInputDeviceInfo> result;
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    for (const QAudioDevice &device : inputs)
        result.append({device.id(), device.description()});
    return result;
}

bool AudioInput::isFileInput() const
{
    return d->fileMode;
}

void AudioInput::setDevice(const QByteArray &deviceId)
{
    d->deviceId = deviceId;
}

QByteArray AudioInput::device() const
{
    return d->deviceId;
}

AudioFormatResult AudioInput::inputFormat() const
{
    if (d->fileMode) {
        WavReader reader;
        const AudioStatus status = reader.open(d->wavPath);
        if (!status.ok())
            return {{}, status.error};
        return {reader.format(), {}};
    }
    const QAudioDevice device = findDevice(d->deviceId);
    if (device.isNull())
        return {{}, QStringLiteral("No audio input device is available")};
    const QAudioFormat format = captureFormatFor(device);
    return {{format.sampleRate(), format.channelCount()}, {}};
}

void AudioInput::installTap(quint32 bufferFrames, const AudioFormat &tapFormat, TapCallback callback)
{
    d->bufferFrames = bufferFrames;
    d->tapFormat = tapFormat;
    d->callback = std::move(callback);
}

void AudioInput::removeTap()
{
    d->bufferFrames = 0;
    d->tapFormat = {};
    d->callback = nullptr;
}

AudioStatus AudioInput::start()
{
    stop();
    if (!d->callback)
        return {QStringLiteral("No tap is installed")};

    QAudioDevice device;
    AudioFormat input;
    if (d->fileMode) {
        d->reader = std::make_unique<WavReader>();
        const AudioStatus status = d->reader->open(d->wavPath);
        if (!status.ok()) {
            d->reader.reset();
            return status;
        }
        if (d->sharedPlayhead)
            d->reader->seek(EnvironmentPlayhead::instance().position(d->wavPath));
        d->startFrame = d->reader->framesRead();
        d->deliveredFrame = d->startFrame;
        input = d->reader->format();
    } else {
        device = findDevice(d->deviceId);
        if (device.isNull())
            return {QStringLiteral("No audio input device is available")};
        d->sourceFormat = captureFormatFor(device);
        input = {d->sourceFormat.sampleRate(), d->sourceFormat.channelCount()};
        d->sourceAudioFormat = input;
    }
    const QString formatError = AudioInputChunker::checkFormats(input, d->tapFormat, d->bufferFrames);
    if (!formatError.isEmpty()) {
        d->reader.reset();
        return {formatError};
    }

    ++d->runGeneration;
    d->thread = new QThread;
    d->thread->setObjectName(QStringLiteral("AudioInput"));
    d->context = new QObject;
    d->context->moveToThread(d->thread);
    d->thread->start();

    const quint64 generation = d->runGeneration;
    const AudioStatus status =
        runOnThreadOf(d->context, [this, device, generation] { return d->setUpOnThread(device, generation); });
    if (!status.ok()) {
        stop();
        return status;
    }
    if (d->devicePoll) {
        d->deviceSnapshot = Private::takeDeviceSnapshot();
        d->devicePoll->start();
    }
    return status;
}

void AudioInput::stop()
{
    if (!d->thread)
        return;
    if (QThread::currentThread() == d->thread) {
        qWarning("AudioInput::stop() called from the capture callback; ignored");
        return;
    }
    if (d->devicePoll)
        d->devicePoll->stop();
    // Invalidate results already posted to the main thread.
    ++d->runGeneration;
    runOnThreadOf(d->context, [this] { d->tearDownOnThread(); });
    d->thread->quit();
    d->thread->wait();
    // The thread has ended: nothing runs on it any more, so its objects can go here.
    delete d->context;
    d->context = nullptr;
    delete d->thread;
    d->thread = nullptr;
    if (d->sharedPlayhead && d->reader)
        EnvironmentPlayhead::instance().setPosition(d->wavPath, d->deliveredFrame);
    d->reader.reset();
}

bool AudioInput::isRunning() const
{
    return d->thread != nullptr;
}

} // namespace pelquin
