#pragma once

#include "platform/AudioInputFormat.h"

#include <QList>

#include <optional>
#include <span>

// Capture format, buffer size and input levels shared by the recogniser and
// dictation.

// Levels kept for the waveform by the recogniser (dictation keeps 40).
inline constexpr qsizetype kSpeechLevelHistoryLength = 30;

// The format a speech tap asks for: a mono input unchanged, otherwise one
// channel (the mix of all) at the input's rate. None when no rate is known.
std::optional<pelquin::AudioFormat> speechCaptureFormat(const pelquin::AudioFormat &input);

// Tap buffer size in frames: max(rate / 50, 160), 20 ms of audio, so that the
// recogniser gets its audio in small steps. Levels stay at about 20 a second
// whatever the buffer size (AudioLevelThrottle).
quint32 speechCaptureBufferSize(const pelquin::AudioFormat &format);

// Frames of audio per level: max(rate / 20, 1) (50 ms).
quint32 audioLevelInterval(const pelquin::AudioFormat &format);

// Level of one buffer in 0...1: min(1, 5 x rms) of its first channel, in
// 32-bit float arithmetic. Samples are interleaved with `channelCount` channels.
qreal audioLevel(std::span<const float> samples, int channelCount);

// Decides which tapped buffers are measured, so that about 20 levels a second
// come out whatever the buffer size. Lives on the capture thread.
struct AudioLevelThrottle {
    quint32 interval = 1;
    quint32 accumulator = 0;

    // The recogniser's throttle: the first level after one interval of audio.
    static AudioLevelThrottle forRecognizer(const pelquin::AudioFormat &tapFormat);
    // Dictation's: the first buffer of a capture is measured at once.
    static AudioLevelThrottle forDictation(const pelquin::AudioFormat &tapFormat);

    // Counts a buffer; true when this buffer is to be measured. The remainder
    // past the interval is carried into the next one.
    bool countBuffer(quint32 frames);

    // countBuffer() and, when due, the buffer's level.
    std::optional<qreal> levelFor(const pelquin::AudioInputBuffer &buffer);
};

// Appends a level and drops the oldest ones beyond `capacity`.
void appendAudioLevel(QList<qreal> &history, qreal level, qsizetype capacity = kSpeechLevelHistoryLength);
