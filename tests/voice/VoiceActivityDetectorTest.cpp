/*
 * Checks a detector that turns timed sound levels into a yes or no on whether someone is speaking.
 * Levels go in through process() with their own timestamps, and isActive() is then asked about
 * chosen times, so no real clock is involved. The detector carries a run of voiced levels and the
 * end of a hold from one call to the next, which is why the tests build a new one for each
 * scenario.
 */
#include "voice/VoiceActivityDetector.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Level {
    double level;
    double time;
};
struct Probe {
    double time;
    bool active;
};

struct Case {
    const char *name;
    std::vector<Level> levels;
    std::vector<Probe> probes; // checked after all levels
};

TEST(VoiceActivityDetector, DefaultsMatchTheRecogniser)
{
    const VoiceActivityDetector d;
    EXPECT_EQ(d.activationLevel, 0.012);
    EXPECT_EQ(d.immediateActivationLevel, 0.04);
    EXPECT_EQ(d.requiredActiveFrames, 2);
    EXPECT_EQ(d.hangoverDuration, 0.75);
    EXPECT_FALSE(d.isActive(0.0));
    // Even a time far in the past is inactive before the first level.
    EXPECT_FALSE(d.isActive(-1e9));
}

TEST(VoiceActivityDetector, WorkedExamples)
{
    // A hold ends at the time of the activating level plus 0.75 s, and that end is itself
    // inactive: 0.05 + 0.75 gives 0.80. A loud level also counts towards the run, so one quiet
    // level at 1.05 after it extends the hold to 1.80.
    const Case cases[] = {
        {"two quiet voiced levels activate at the second until 0.80 s",
         {{0.02, 0.00}, {0.02, 0.05}},
         {{0.05, true}, {0.79, true}, {0.80, false}}},
        {"one quiet level followed by near silence never activates",
         {{0.02, 0.00}, {0.005, 0.05}, {0.02, 0.10}},
         {{0.00, false}, {0.10, false}, {0.5, false}}},
        {"a loud level is active at once for 0.75 s",
         {{0.05, 1.00}},
         {{1.00, true}, {1.74, true}, {1.75, false}}},
        {"silence after a loud level does not shorten its hold",
         {{0.05, 1.00}, {0.001, 1.05}, {0.0, 1.10}},
         {{1.70, true}, {1.75, false}}},
        {"a later quiet run counts from the loud level's frame run",
         {{0.05, 1.00}, {0.02, 1.05}},
         {{1.79, true}, {1.80, false}}},
        {"a hold is never moved earlier",
         {{0.05, 2.00}, {0.05, 1.00}},
         {{2.74, true}}},
        {"exactly the activation level counts as voiced",
         {{0.012, 0.00}, {0.012, 0.05}},
         {{0.79, true}}},
        {"just below the activation level does not",
         {{0.0119, 0.00}, {0.0119, 0.05}},
         {{0.05, false}}},
        {"exactly the immediate level activates at once",
         {{0.04, 0.00}},
         {{0.74, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VoiceActivityDetector d;
        for (const Level &l : c.levels)
            d.process(l.level, l.time);
        for (const Probe &p : c.probes)
            EXPECT_EQ(d.isActive(p.time), p.active) << "at " << p.time;
    }
}

TEST(VoiceActivityDetector, ActivityStartsAtTheSecondQuietLevelNotBefore)
{
    VoiceActivityDetector d;
    d.process(0.02, 0.00);
    EXPECT_FALSE(d.isActive(0.00));
    EXPECT_EQ(d.consecutiveActiveFrames, 1);
    d.process(0.02, 0.05);
    EXPECT_TRUE(d.isActive(0.05));
    // Silence clears the run at once, but the hold set at 0.05 still lasts until 0.80.
    d.process(0.0, 0.10);
    EXPECT_EQ(d.consecutiveActiveFrames, 0);
    EXPECT_TRUE(d.isActive(0.10));
}

TEST(VoiceActivityDetector, ResetEndsActivity)
{
    VoiceActivityDetector d;
    d.process(0.5, 10.0);
    d.process(0.02, 10.05);
    ASSERT_TRUE(d.isActive(10.1));
    d.reset();
    EXPECT_FALSE(d.isActive(10.1));
    EXPECT_EQ(d.consecutiveActiveFrames, 0);
    // Equality also covers the settings, which are the defaults here.
    EXPECT_EQ(d, VoiceActivityDetector());
    // After a reset one quiet level is not enough again.
    d.process(0.02, 10.2);
    EXPECT_FALSE(d.isActive(10.2));
}

TEST(VoiceActivityDetector, CustomSettings)
{
    // 0.2 is voiced but below the immediate level of 0.5, so it takes three in a row. The hold
    // then ends near 0.10 + 0.2 = 0.30, and the probes stay either side of it because that sum is
    // not exact in binary.
    VoiceActivityDetector d(0.1, 0.5, 3, 0.2);
    d.process(0.2, 0.0);
    d.process(0.2, 0.05);
    EXPECT_FALSE(d.isActive(0.05));
    d.process(0.2, 0.10);
    EXPECT_TRUE(d.isActive(0.29));
    EXPECT_FALSE(d.isActive(0.31));
}

} // namespace
