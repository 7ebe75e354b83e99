#pragma once

#include <QString>

#include <functional>
#include <span>

// Light types shared by the audio input, the WAV reader and their callers.
namespace pelquin {

// What recognition engines take: 16 kHz mono 32-bit float.
constexpr int kSpeechSampleRate = 16000;

// Samples are always 32-bit float, interleaved; only rate and channels vary.
struct AudioFormat {
    int sampleRate = 0;
    int channelCount = 0;

    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};

// Outcome of an audio call: an empty error means success.
struct AudioStatus {
    QString error;
    bool ok() const { return error.isEmpty(); }
};

struct AudioFormatResult {
    AudioFormat format; // zero rate/channels when the input cannot be opened
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// One tapped buffer. The spans are valid only during the callback.
struct AudioInputBuffer {
    AudioFormat format;                   // the tap format given to installTap()
    qsizetype frameCount = 0;             // frames in `samples`
    std::span<const float> samples;       // frameCount * format.channelCount, interleaved
    std::span<const float> speechSamples; // the same audio as 16 kHz mono, resampled
                                          // continuously across buffers (may be empty)
};

using AudioTapCallback = std::function<void(const AudioInputBuffer &)>;

} // namespace pelquin
