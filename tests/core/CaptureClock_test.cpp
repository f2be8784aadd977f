#include "core/CaptureClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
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

TEST(CaptureClock, JitteringMeasurementsSettleOnTheirMeanWithoutBreakingTheSamples) {
  CaptureClock clock;
  const auto stamps = run(clock, 2000, [](int i) { return int64_t{(i % 2) ? 7'000'000 : 300'000}; });
  const int64_t firstArrival = arrivalOf(0);
  EXPECT_EQ(stamps[0], firstArrival - 300'000);  // the first block's own measurement
  // The jitter of 6.7 ms between blocks moves the stamps by tens of µs, never by a step.
  EXPECT_TRUE(continuous(stamps, 100'000));
  // Later stamps sit halfway between the two latencies' times, not on the first block's.
  EXPECT_NEAR(stamps.back(), arrivalOf(1999) - 3'650'000, 100'000);
  EXPECT_NEAR(clock.frameDurationNs(), 1e9 / kRate, 1e9 / kRate * 1e-5);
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

TEST(CaptureClock, ASmallChangeIsFollowedSmoothlyAndAJumpAtOnce) {
  struct Case {
    const char* what;
    int64_t changeNs;
    int64_t stepToleranceNs;  // between neighbouring stamps
  } cases[] = {
      {"4 ms (a latency report that moved): taken up over seconds", 4'000'000, 50'000},
      {"30 ms (samples lost while the reader was held up): one step once it proved steady",
       30'000'000, 30'000'000 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureClock clock;
    run(clock, 50, [](int) { return int64_t{5'000'000}; });
    const auto stamps = run(clock, 3000, [&](int) { return 5'000'000 + c.changeNs; }, 50);
    EXPECT_TRUE(continuous(stamps, c.stepToleranceNs));
    // (A jump is steady after ten blocks and taken after ten more.)
    EXPECT_TRUE(continuous({stamps.begin() + 2 * CaptureClock::kSteadyBlocks + 1, stamps.end()},
                           c.changeNs > CaptureClock::kJumpNs ? 1 : c.stepToleranceNs));
    EXPECT_NEAR(stamps.back(), arrivalOf(3049) - 5'000'000 - c.changeNs, 100'000);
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

// A device whose sample clock runs 100 ppm fast or slow against the host clock, for an hour of
// 1024-frame blocks: the stamps stay within a few ms of when the samples were really captured (or
// played, for a monitor), never step, and the clock finds the device's rate.
TEST(CaptureClock, FollowsADeviceWhoseRateDiffersFromTheHostClockForAnHour) {
  struct Case {
    const char* what;
    CaptureClock::Source source;
    double ppm;
    bool measured;  // the server reports a latency (jittering by ±1 ms)
  } cases[] = {
      {"monitor, 100 ppm fast", CaptureClock::Source::monitor, +100, true},
      {"monitor, 100 ppm slow", CaptureClock::Source::monitor, -100, true},
      {"input with a latency, 100 ppm fast", CaptureClock::Source::input, +100, true},
      {"input with a latency, 100 ppm slow", CaptureClock::Source::input, -100, true},
      {"input without a latency, 100 ppm fast", CaptureClock::Source::input, +100, false},
      {"input without a latency, 100 ppm slow", CaptureClock::Source::input, -100, false},
  };
  const int64_t blocks = int64_t{3600} * kRate / kFrames;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureClock clock(c.source);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> measureJitterNs(-1e6, 1e6);
    std::uniform_real_distribution<double> lateNs(0, 6e6);
    std::bernoulli_distribution late(0.3);
    const double trueNsPerFrame = 1e9 / (kRate * (1 + c.ppm * 1e-6));
    const auto captured = [&](int64_t frame) {
      return kStartNs + static_cast<int64_t>(std::llround(static_cast<double>(frame) * trueNsPerFrame));
    };
    double worstErrorNs = 0;
    double worstStepNs = 0;
    int64_t previous = 0;
    for (int64_t i = 0; i < blocks; ++i) {
      const int64_t first = i * kFrames;
      // Blocks are read 1 ms after their last sample, a third of them up to 6 ms later still.
      const int64_t arrival = captured(first + kFrames) + 1'000'000 +
                              (late(random) ? static_cast<int64_t>(lateNs(random)) : 0);
      const auto measured = c.measured ? std::optional<int64_t>(captured(first) + static_cast<int64_t>(
                                                                    measureJitterNs(random)))
                                       : std::nullopt;
      const int64_t stamp = clock.stamp(arrival, measured, kFrames, kRate);
      // Without a latency an input is stamped by its earliest arrivals, 1 ms after the capture.
      const int64_t truth = captured(first) + (c.measured ? 0 : 1'000'000);
      worstErrorNs = std::max(worstErrorNs, std::fabs(static_cast<double>(stamp - truth)));
      // An input without a latency starts from its first arrival; when that one came late, the
      // earlier arrivals that follow move its stamps back within the first blocks.
      if (i > (c.measured ? 0 : 100)) {
        const double step = static_cast<double>(stamp - previous) - kFrames * trueNsPerFrame;
        worstStepNs = std::max(worstStepNs, std::fabs(step));
      }
      previous = stamp;
    }
    EXPECT_LT(worstErrorNs, 2e6);  // within 2 ms of the truth for the whole hour
    EXPECT_LT(worstStepNs, 1e5);   // and no stamp more than 0.1 ms off its neighbour's pace
    EXPECT_NEAR(clock.frameDurationNs(), trueNsPerFrame, trueNsPerFrame * 5e-6);
  }
}

}  // namespace
}  // namespace orbelline
