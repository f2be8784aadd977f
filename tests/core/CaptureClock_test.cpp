#include "core/CaptureClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace orbelline {
namespace {

constexpr int kRate = 48000;
constexpr int64_t kFrames = 1024;
constexpr int64_t kBlockNs = kFrames * 1'000'000'000 / kRate;  // 21.33 ms
constexpr int64_t kStartNs = 50'000'000'000;

// When block i has fully arrived: the samples arrive at their rate, 2 ms after their time.
int64_t arrivalOf(int64_t i) {
  return kStartNs + (i + 1) * kFrames * 1'000'000'000 / kRate + 2'000'000;
}

// Feeds `count` blocks arriving every block duration (the monitor's samples are continuous);
// latencyNs(i) is the latency the server reports for block i (nullopt: none). Returns the stamps.
std::vector<int64_t> run(CaptureClock& clock, int count,
                         const std::function<std::optional<int64_t>(int)>& latencyNs,
                         int first = 0) {
  std::vector<int64_t> stamps;
  for (int i = first; i < first + count; ++i) {
    const int64_t arrival = arrivalOf(i);
    const auto latency = latencyNs(i);
    const auto measured = latency ? std::optional<int64_t>(arrival - *latency) : std::nullopt;
    stamps.push_back(clock.stamp(arrival, measured, kFrames, kRate));
  }
  return stamps;
}

// True when every stamp follows the one before by one block, within toleranceNs.
bool continuous(const std::vector<int64_t>& stamps, int64_t toleranceNs = 1) {  // ns rounding
  for (size_t i = 1; i < stamps.size(); ++i) {
    if (std::llabs(stamps[i] - stamps[i - 1] - kBlockNs) > toleranceNs) return false;
  }
  return true;
}

TEST(CaptureClock, JitteringMeasurementsSettleOnTheirMedianWithoutBreakingTheSamples) {
  CaptureClock clock;
  const auto stamps = run(clock, 500, [](int i) { return int64_t{(i % 2) ? 7'000'000 : 300'000}; });
  const int64_t firstArrival = arrivalOf(0);
  EXPECT_EQ(stamps[0], firstArrival - 300'000);  // the first block's own measurement
  EXPECT_TRUE(continuous(stamps, 7'000'000));   // never more than the jitter between blocks
  // Later stamps sit on the median of the two latencies' anchors, not on the first block's.
  const int64_t lastArrival = arrivalOf(499);
  // (of an even count, the mean of the middle two: halfway between 0.3 and 7 ms)
  EXPECT_NEAR(stamps.back(), lastArrival - 3'650'000, 1);
  EXPECT_TRUE(continuous({stamps.begin() + 20, stamps.end()}));
}

TEST(CaptureClock, AFallingReportedLatencyDoesNotPullTheStampsApart) {
  // Settled at 5 ms, then a player connects: 480 ms reported, falling by one block per block
  // back to 5 ms while the samples keep arriving at their rate.
  CaptureClock clock;
  auto stamps = run(clock, 100, [](int) { return int64_t{5'000'000}; });
  int64_t reported = 480'000'000;
  const auto collapse = run(
      clock, 60,
      [&](int) {
        const int64_t now = reported;
        reported = std::max<int64_t>(5'000'000, reported - kBlockNs);
        return now;
      },
      100);
  const auto after = run(clock, 200, [](int) { return int64_t{5'000'000}; }, 160);
  stamps.insert(stamps.end(), collapse.begin(), collapse.end());
  stamps.insert(stamps.end(), after.begin(), after.end());
  EXPECT_TRUE(continuous(stamps));
}

TEST(CaptureClock, FollowsOnlyASteadyPlausibleMeasurement) {
  struct Case {
    const char* what;
    std::function<std::optional<int64_t>(int)> before, after;
  } cases[] = {
      {"implausible latency first, then a steady one: the provisional anchor gives way",
       [](int) { return int64_t{480'000'000}; }, [](int) { return int64_t{5'000'000}; }},
      {"no measurement first, then a steady one", [](int) { return std::nullopt; },
       [](int) { return int64_t{5'000'000}; }},
      {"a steady jump of 100 ms (another device)", [](int) { return int64_t{5'000'000}; },
       [](int) { return int64_t{105'000'000}; }},
      {"a steady change of 30 ms", [](int) { return int64_t{5'000'000}; },
       [](int) { return int64_t{35'000'000}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureClock clock;
    run(clock, 50, c.before);
    const auto stamps = run(clock, 50, c.after, 50);
    // Until ten steady blocks have been seen the clock runs on; from then on it follows.
    EXPECT_TRUE(continuous({stamps.begin(), stamps.begin() + CaptureClock::kSteadyBlocks}));
    const int64_t arrival = arrivalOf(99);
    EXPECT_NEAR(stamps.back(), arrival - *c.after(99), 1);
    EXPECT_TRUE(continuous({stamps.begin() + CaptureClock::kSteadyBlocks + 1, stamps.end()}));
  }
}

TEST(CaptureClock, LostSamplesStartTheClockAfresh) {
  for (const auto source : {CaptureClock::Source::monitor, CaptureClock::Source::input}) {
    SCOPED_TRACE(source == CaptureClock::Source::input ? "input" : "monitor");
    CaptureClock clock(source);
    // Latency 30 ms: the samples arrive 2 ms after their block, measured 6.7 ms too early.
    run(clock, 50, [](int) { return int64_t{30'000'000}; });
    // The next block arrives 1.5 s late: the samples between were lost.
    const int64_t arrival = arrivalOf(50) + 1'500'000'000;
    const int64_t stamp = clock.stamp(arrival, arrival - 30'000'000, kFrames, kRate);
    EXPECT_EQ(stamp, arrival - 30'000'000);
  }
}

// An input's samples arrive 2 ms after their block ends (arrivalOf), so block i was captured at
// arrivalOf(i) - kBlockNs - 2 ms. Its reported latency may be too small, or wander.
TEST(CaptureClock, AnInputIsNeverStampedLaterThanItsSamplesArrived) {
  const auto trueTime = [](int i) { return arrivalOf(i) - kBlockNs - 2'000'000; };
  struct Case {
    const char* what;
    std::function<std::optional<int64_t>(int)> latency;
  } cases[] = {
      {"a latency reported 10 ms too small",
       [](int) { return int64_t{kBlockNs + 2'000'000 - 10'000'000}; }},
      {"a latency wandering between 4 and 20 ms too small",
       [](int i) { return int64_t{kBlockNs + 2'000'000 - (1 + i / 40 % 5) * 4'000'000}; }},
      {"no latency at all", [](int) { return std::nullopt; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureClock clock(CaptureClock::Source::input);
    const auto stamps = run(clock, 400, c.latency);
    for (size_t i = 0; i < stamps.size(); ++i) {
      ASSERT_LE(stamps[i], trueTime(static_cast<int>(i)) + 2'000'000 + 1) << "block " << i;
    }
    EXPECT_NEAR(stamps.back(), trueTime(399) + 2'000'000, 1);  // the earliest arrival's bound
    EXPECT_TRUE(continuous(stamps));
  }
  // A monitor's blocks arrive before they play: the same measurements are taken as they are.
  CaptureClock monitor;
  const auto stamps = run(monitor, 400, cases[0].latency);
  EXPECT_NEAR(stamps.back(), trueTime(399) + 10'000'000, 1);
}

TEST(CaptureClock, AnInputsLateArrivalsDoNotMoveItsStamps) {
  // Two blocks of every three are read 8 ms late (the server passes blocks on in bursts, or the
  // reading thread was busy). With a true latency the stamps are the capture times; with one 10 ms
  // too small they are held to the earliest arrivals, 2 ms after the capture, never to the late
  // ones.
  for (const int64_t latencyErrorNs : {int64_t{0}, int64_t{10'000'000}}) {
    SCOPED_TRACE(latencyErrorNs);
    CaptureClock clock(CaptureClock::Source::input);
    std::vector<int64_t> stamps;
    for (int i = 0; i < 300; ++i) {
      const int64_t arrival = arrivalOf(i) + (i % 3 != 0 ? 8'000'000 : 0);
      const int64_t captured = arrivalOf(i) - kBlockNs - 2'000'000;
      stamps.push_back(clock.stamp(arrival, captured + latencyErrorNs, kFrames, kRate));
    }
    const int64_t expected = latencyErrorNs == 0 ? 0 : 2'000'000;
    EXPECT_NEAR(stamps.back(), arrivalOf(299) - kBlockNs - 2'000'000 + expected, 1);
    EXPECT_TRUE(continuous({stamps.begin() + 20, stamps.end()}));
  }
}

}  // namespace
}  // namespace orbelline
