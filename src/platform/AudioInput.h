#pragma once

#include "platform/AudioInputFormat.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// Microphone capture for voice following and dictation.
//
// Usage, on the main thread (mirrors "read the input format, build the tap
// format, install the tap, start the engine"):
//
//     pelquin::AudioInput input;                 // or a member; one per attempt is fine
//     input.setDevice(savedUid);                 // optional: QAudioDevice::id(); empty = default
//     pelquin::AudioFormatResult in = input.inputFormat();
//     if (!in.ok() || !in.format.isValid()) ... // "Audio input is unavailable."
//     pelquin::AudioFormat tap = ...;            // speechCaptureFormat(in.format) from voice/
//     input.installTap(bufferFrames, tap, [](const pelquin::AudioInputBuffer &b) {
//         // capture thread: b.samples (tap format, for levels), b.speechSamples (16 kHz mono)
//     });
//     QObject::connect(&input, &pelquin::AudioInput::configurationChanged, ...);
//     pelquin::AudioStatus st = input.start();   // !st.ok(): "Audio engine failed: " + st.error
//     ...
//     input.stop();                              // synchronous: no callback runs after it returns
//
// When the environment variable PELQUIN_AUDIO_INPUT names a WAV file (PCM 16-bit
// or 32-bit float, any rate and channel count), the default constructor reads
// that file, paced in real time, instead of opening a device. Like a speaker
// who goes on talking, it is heard once per process: each start() continues
// where the last stop() of any such input left it, and once it has ended
// every start() ends at once (inputEnded) and delivers nothing.
namespace pelquin {

// One capture device as the system lists it.
struct AudioInputDeviceInfo {
    QByteArray id; // persistent id (QAudioDevice::id())
    QString name;  // description shown to the user
};

class AudioInput : public QObject {
    Q_OBJECT

public:
    using TapCallback = AudioTapCallback;
    static constexpr int kSpeechSampleRate = pelquin::kSpeechSampleRate;

    // The microphone, or the WAV file named by PELQUIN_AUDIO_INPUT.
    explicit AudioInput(QObject *parent = nullptr);
    // A WAV file standing in for the microphone; pace 1.0 is real time, 4.0
    // four times as fast. Every start() reads it from its beginning.
    AudioInput(const QString &wavPath, double pace, QObject *parent = nullptr);
    ~AudioInput() override; // stops first

    // Capture devices in the system's order; empty when there are none or the
    // system cannot be asked.
    static QList<AudioInputDeviceInfo> inputDevices();

    bool isFileInput() const;

    // Device for the next start(); an empty or unknown id means the default input.
    void setDevice(const QByteArray &deviceId);
    QByteArray device() const;

    // Native format of the chosen device (or of the file).
    AudioFormatResult inputFormat() const;

    // Set before start(). Every callback carries bufferFrames frames (the last
    // buffer of a file may be shorter). The tap format must have the input's
    // rate and either its channel count or 1 channel (a mix of all channels).
    // The callback runs on the capture thread.
    void installTap(quint32 bufferFrames, const AudioFormat &tapFormat, TapCallback callback);
    void removeTap();

    // Opens the input and starts the capture thread.
    AudioStatus start();
    // Synchronous: after it returns no callback is running or will run. Must not
    // be called from inside the callback.
    void stop();
    bool isRunning() const;

signals:
    // The device list or the default device changed while capturing (main
    // thread): at once where the system signals it, else within a second.
    void configurationChanged();
    // The running capture failed, e.g. the device went away (main thread).
    void captureFailed(const QString &message);
    // The file stand-in has delivered its last buffer (main thread).
    void inputEnded();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace pelquin
