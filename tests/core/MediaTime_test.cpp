/*
 * Checks rational time values: sums, order and conversion stay exact where the timescales allow it
 * and round to the nearest unit where they don't.
 */
#include "core/MediaTime.h"

#include <gtest/gtest.h>

using orbelline::MediaTime;

TEST(MediaTime, AddsAndSubtractsExactlyAcrossTimescales) {
  // 1/30 s + 1/48000 s is exact over the common timescale 48000.
  const MediaTime sum = MediaTime(1, 30) + MediaTime(1, 48000);
  // 30 divides 48000, so 1/30 s becomes 1600/48000 and the sum 1601.
  EXPECT_EQ(sum.timescale, 48000);
  EXPECT_EQ(sum.value, 1601);
  EXPECT_EQ(MediaTime(5760, 48000) - MediaTime(12, 100), MediaTime::zero());
  // Nanosecond host times against sample-rate times fall back to the larger timescale.
  const MediaTime mixed = MediaTime::fromNanoseconds(1'000'000'000) + MediaTime(144, 44100);
  EXPECT_EQ(mixed.timescale, 1'000'000'000);
  // 144/44100 s is 3265306.12 ns, rounded to whole nanoseconds.
  EXPECT_EQ(mixed.value, 1'000'000'000 + 3'265'306);
}

TEST(MediaTime, ComparesExactlyAndOrdersInvalidFirst) {
  EXPECT_EQ(MediaTime(1, 3), MediaTime(2, 6));
  // Cross-multiplied, 1000000000 lies between 999999999 and 1000000002; a comparison rounded to
  // nanoseconds would call the lower neighbour equal.
  EXPECT_LT(MediaTime(1, 3), MediaTime(333'333'334, 1'000'000'000));
  EXPECT_GT(MediaTime(1, 3), MediaTime(333'333'333, 1'000'000'000));
  EXPECT_LT(MediaTime::invalid(), MediaTime(-5, 1));
  EXPECT_FALSE((MediaTime::invalid() + MediaTime(1, 1)).isValid());
}

TEST(MediaTime, ConvertsAndRoundsHalvesAwayFromZero) {
  EXPECT_EQ(MediaTime(3, 2).convertScale(1).value, 2);
  EXPECT_EQ(MediaTime(-3, 2).convertScale(1).value, -2);
  EXPECT_EQ(MediaTime(1, 3).nanoseconds(), 333'333'333);
  EXPECT_EQ(MediaTime::fromSeconds(0.12, 48000).value, 5760);
  EXPECT_DOUBLE_EQ(MediaTime(144, 48000).seconds(), 0.003);
}
