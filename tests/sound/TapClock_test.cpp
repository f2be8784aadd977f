#include "sound/TapClock.h"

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

// Feeds `count` blocks arriving every block duration (the monitor's samples are continuous);
// latencyNs(i) is the latency the server reports for block i (nullopt: none). Returns the stamps.
std::vector<int64_t> run(TapClock& clock, int count,
                         const std::function<std::optional<int64_t>(int)>& latencyNs,
                         int first = 0) {
  std::vector<int64_t> stamps;
  for (int i = first; i < first + count; ++i) {
    const int64_t arrival = kStartNs + (i + 1) * kBlockNs + 2'000'000;
    const auto latency = latencyNs(i);
    const auto measured = latency ? std::optional<int64_t>(arrival - *latency) : std::nullopt;
    stamps.push_back(clock.stamp(arrival, measured, kFrames, kRate));
  }
  return stamps;
}

// True when every stamp follows the one before by exactly one block.
bool continuous(const std::vector<int64_t>& stamps) {
  for (size_t i = 1; i < stamps.size(); ++i) {
    if (std::llabs(stamps[i] - stamps[i - 1] - kBlockNs) > 1) return false;  // ns rounding
  }
  return true;
}

TEST(TapClock, JitteringMeasurementsKeepTheSamplesContinuousFromTheFirst) {
  TapClock clock;
  const auto stamps = run(clock, 500, [](int i) { return int64_t{(i % 2) ? 7'000'000 : 300'000}; });
  EXPECT_TRUE(continuous(stamps));
  const int64_t firstArrival = kStartNs + kBlockNs + 2'000'000;
  EXPECT_EQ(stamps[0], firstArrival - 300'000);
}

TEST(TapClock, AFallingReportedLatencyDoesNotPullTheStampsApart) {
  // Settled at 5 ms, then a player connects: 480 ms reported, falling by one block per block
  // back to 5 ms while the samples keep arriving at their rate.
  TapClock clock;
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

TEST(TapClock, RetimesOnlyOnASteadyPlausibleMeasurement) {
  struct Case {
    const char* what;
    std::function<std::optional<int64_t>(int)> before, after;
    bool retimed;          // the stamps after the change follow the measurement
  } cases[] = {
      {"implausible latency first, then a steady one: the provisional anchor gives way",
       [](int) { return int64_t{480'000'000}; }, [](int) { return int64_t{5'000'000}; }, true},
      {"no measurement first, then a steady one", [](int) { return std::nullopt; },
       [](int) { return int64_t{5'000'000}; }, true},
      {"a steady jump of 100 ms (another device)", [](int) { return int64_t{5'000'000}; },
       [](int) { return int64_t{105'000'000}; }, true},
      {"a steady change of 30 ms stays on the clock", [](int) { return int64_t{5'000'000}; },
       [](int) { return int64_t{35'000'000}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TapClock clock;
    run(clock, 50, c.before);
    const auto stamps = run(clock, 50, c.after, 50);
    const int64_t arrival = kStartNs + 100 * kBlockNs + 2'000'000;  // of the last block
    const int64_t measured = arrival - *c.after(99);
    if (c.retimed) {
      EXPECT_NEAR(stamps.back(), measured, 1000);  // ns rounding of the test's arrivals
      EXPECT_TRUE(continuous({stamps.begin() + TapClock::kSteadyBlocks + 1, stamps.end()}));
    } else {
      EXPECT_TRUE(continuous(stamps));
      EXPECT_GT(std::llabs(stamps.back() - measured), 20'000'000);
    }
  }
}

TEST(TapClock, LostSamplesStartTheClockAfresh) {
  TapClock clock;
  run(clock, 50, [](int) { return int64_t{5'000'000}; });
  // The next block arrives 1.5 s late: the samples between were lost.
  const int64_t arrival = kStartNs + 51 * kBlockNs + 1'500'000'000;
  const int64_t stamp = clock.stamp(arrival, arrival - 5'000'000, kFrames, kRate);
  EXPECT_EQ(stamp, arrival - 5'000'000);
}

}  // namespace
}  // namespace orbelline
