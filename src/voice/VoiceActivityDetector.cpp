/*
 * Turns timed input levels into a deadline, activeUntil: loud frames extend it at once, quieter
 * voiced ones only after enough in a row, and isActive compares a time with it.
 */
#include "voice/VoiceActivityDetector.h"

#include <algorithm>

void VoiceActivityDetector::process(double level, double time)
{
    if (level >= immediateActivationLevel) {
        consecutiveActiveFrames = requiredActiveFrames;
        // The maximum keeps an earlier time from shortening the hold; at 10.0 s the default hold
        // ends at 10.75 s.
        activeUntil = std::max(activeUntil, time + hangoverDuration);
    } else if (level >= activationLevel) {
        if (consecutiveActiveFrames < std::numeric_limits<int>::max())
            ++consecutiveActiveFrames;
        if (consecutiveActiveFrames >= requiredActiveFrames)
            activeUntil = std::max(activeUntil, time + hangoverDuration);
    } else {
        // Silence ends the run but not the hold: activity lasts out its time.
        consecutiveActiveFrames = 0;
    }
}

void VoiceActivityDetector::reset()
{
    consecutiveActiveFrames = 0;
    activeUntil = -std::numeric_limits<double>::infinity();
}
