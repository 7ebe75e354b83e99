#pragma once

#include <limits>

// Level-threshold voice activity with a hold time. Times are seconds of a
// monotonic clock (the recogniser uses system uptime).
struct VoiceActivityDetector {
    double activationLevel = 0.012;         // at or above: a voiced frame
    double immediateActivationLevel = 0.04; // at or above: active at once
    int requiredActiveFrames = 2;           // consecutive voiced frames to activate
    double hangoverDuration = 0.75;         // activity lasts this long after the last activating frame

    int consecutiveActiveFrames = 0;
    double activeUntil = -std::numeric_limits<double>::infinity();

    VoiceActivityDetector() = default;
    VoiceActivityDetector(double activationLevel, double immediateActivationLevel,
                          int requiredActiveFrames, double hangoverDuration)
        : activationLevel(activationLevel),
          immediateActivationLevel(immediateActivationLevel),
          requiredActiveFrames(requiredActiveFrames),
          hangoverDuration(hangoverDuration)
    {
    }

    void process(double level, double time);
    bool isActive(double time) const { return time < activeUntil; }
    void reset();

    friend bool operator==(const VoiceActivityDetector &, const VoiceActivityDetector &) = default;
};
