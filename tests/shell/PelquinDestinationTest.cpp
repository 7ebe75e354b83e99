/*
 * Sends each of the five destinations to its raw string and back, with home required to come
 * first, and checks that near misses such as another case or a leading space give no destination
 * at all.
 */
#include "shell/PelquinDestination.h"

#include <gtest/gtest.h>

TEST(PelquinDestinationTest, RawValuesRoundTripExactlyAndNothingElseMatches)
{
    const QList<PelquinDestination> &all = PelquinDestinations::all();
    ASSERT_EQ(all.size(), 5);
    EXPECT_EQ(all.first(), PelquinDestination::home);
    for (PelquinDestination destination : all)
        EXPECT_EQ(PelquinDestinations::fromRawValue(PelquinDestinations::rawValue(destination)), destination);
    for (const char *other : {"Home", "HOME", "", " home", "profile"})
        EXPECT_FALSE(PelquinDestinations::fromRawValue(QString::fromUtf8(other)).has_value()) << other;
    EXPECT_TRUE(PelquinDestinations::icon(PelquinDestination::account).isEmpty());
    EXPECT_TRUE(PelquinDestinations::subtitle(PelquinDestination::editor).isEmpty());
}
