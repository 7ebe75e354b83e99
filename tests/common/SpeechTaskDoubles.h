/*
 * Test code passes a FakeProvider where a speech recogniser provider is expected, and it hands out
 * one shared FakeRecognizer for "en-US". Each recognitionTask() call stores the request and
 * handler in a TaskRecord, which the recogniser's list and the returned FakeTask both hold. The
 * test then plays the engine by passing a record to say() or fail(), which call the handler
 * directly on the calling thread. The WAV writers are independent of this and produce audio files.
 */
#pragma once

// A scripted system recogniser (its requests and tasks) and a tone WAV: the
// stand-ins behind SpeechRecognizer and DictationManager in their tests.

#include "platform/SpeechRecognitionTask.h"

#include <QDataStream>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace speechtest {

// 16 kHz mono 16-bit PCM; sample(i) in -1..1 gives frame i.
inline bool writeWav(const QString &path, double seconds, const std::function<double(quint32)> &sample)
{
    const int rate = 16000;
    const auto frames = quint32(seconds * rate);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    // QDataStream writes big-endian by default, while RIFF numbers are little-endian.
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data header make 36, plus two bytes a frame. One second has 16000 frames, so 32036.
    out << quint32(36 + frames * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2)
        << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(frames * 2);
    // Clamping comes before scaling so that a sample beyond the range saturates at 32767 or -32767
    // instead of wrapping in the 16-bit cast.
    for (quint32 i = 0; i < frames; ++i)
        out << qint16(std::lround(std::clamp(sample(i), -1.0, 1.0) * 32767.0));
    return out.status() == QDataStream::Ok;
}

// A 220 Hz tone.
inline bool writeToneWav(const QString &path, double seconds, double amplitude)
{
    return writeWav(path, seconds,
                    [amplitude](quint32 i) { return amplitude * std::sin(2.0 * M_PI * 220.0 * i / 16000.0); });
}

// Keeps only the number of samples, not the audio. The counters are atomic, so one thread may
// append while another reads them.
struct FakeRequest : pelquin::SpeechRecognitionRequest
{
    explicit FakeRequest(pelquin::SpeechRequestOptions o)
        : opts(std::move(o))
    {
    }
    const pelquin::SpeechRequestOptions &options() const override { return opts; }
    void append(std::span<const float> samples) override { received += samples.size(); }
    void endAudio() override { ended = true; }

    pelquin::SpeechRequestOptions opts;
    std::atomic<size_t> received{0};
    std::atomic<bool> ended{false};
};

// Outlives the FakeTask because the recogniser's list holds it too, so a test can still read
// cancelled after the owner has dropped its task. Dropping a task without cancel() leaves the flag
// false.
struct TaskRecord
{
    std::shared_ptr<FakeRequest> request;
    pelquin::SpeechTaskHandler handler;
    std::atomic<bool> cancelled{false};
};

struct FakeTask : pelquin::SpeechRecognitionTask
{
    explicit FakeTask(std::shared_ptr<TaskRecord> r)
        : record(std::move(r))
    {
    }
    void cancel() override { record->cancelled = true; }
    std::shared_ptr<TaskRecord> record;
};

// A system recogniser whose results the test hands out.
struct FakeRecognizer : pelquin::SystemSpeechRecognizer
{
    QString localeIdentifier() const override { return QStringLiteral("en-US"); }
    bool isAvailable() const override
    {
        ++availabilityChecks;
        return available;
    }
    std::shared_ptr<pelquin::SpeechRecognitionRequest> makeRequest(const pelquin::SpeechRequestOptions &o) override
    {
        return std::make_shared<FakeRequest>(o);
    }
    std::unique_ptr<pelquin::SpeechRecognitionTask>
    recognitionTask(std::shared_ptr<pelquin::SpeechRecognitionRequest> request,
                    pelquin::SpeechTaskHandler handler) override
    {
        auto record = std::make_shared<TaskRecord>();
        // The cast is unchecked, so the request must be one that makeRequest() made.
        record->request = std::static_pointer_cast<FakeRequest>(request);
        record->handler = std::move(handler);
        // Recorded before onTask runs, so the hook already finds the new task at the back of the
        // list.
        tasks.push_back(record);
        if (onTask)
            onTask();
        return std::make_unique<FakeTask>(record);
    }

    // What the real one does: nothing reaches a cancelled task's owner.
    static void say(const std::shared_ptr<TaskRecord> &task, const QString &text, bool isFinal = false)
    {
        if (!task->cancelled)
            task->handler(pelquin::SpeechTaskResult{text, isFinal}, std::nullopt);
    }
    static void fail(const std::shared_ptr<TaskRecord> &task, int code = 1,
                     const QString &message = QStringLiteral("decoder failed"))
    {
        if (!task->cancelled)
            task->handler(std::nullopt, pelquin::SpeechTaskError{code, message});
    }

    bool available = true;
    mutable int availabilityChecks = 0;
    // Runs when a task is made, between the input check and the capture start.
    std::function<void()> onTask;
    std::vector<std::shared_ptr<TaskRecord>> tasks;
};

struct FakeProvider : pelquin::SpeechRecognizerProvider
{
    std::shared_ptr<pelquin::SystemSpeechRecognizer> recognizer(const QString &locale) override
    {
        ++lookups;
        // Any other locale gets null, yet still counts as a lookup.
        return locale == QLatin1String("en-US") ? fake : nullptr;
    }
    void prepare(const QString &locale) override { prepared.append(locale); }
    void preparePage(const QString &locale, const QString &pageText) override
    {
        // The task count fixes the order of events: 0 means the page was announced before the
        // first task, 1 after one was made.
        preparedPages.push_back({locale, pageText, fake->tasks.size()});
    }

    struct PreparedPage
    {
        QString locale;
        QString text;
        size_t tasksBefore = 0; // tasks made before the page was announced
    };

    std::shared_ptr<FakeRecognizer> fake = std::make_shared<FakeRecognizer>();
    int lookups = 0;
    QStringList prepared;
    std::vector<PreparedPage> preparedPages;
};

} // namespace speechtest
