// Timing-sensitive: CTest runs *Timing_test programs alone (RUN_SERIAL), so the bounds below hold on
// an otherwise idle 2-core machine.
#include "core/SerialQueue.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/HostClock.h"

using namespace orbelline;

TEST(QueueTimer, StrictTimerStaysOnItsGridWithoutDrift) {
  auto queue = SerialQueue::make("orbellinelive.engine", QueuePriority::userInteractive);
  const int64_t period = 1'000'000'000 / 60;
  const int fires = 90;
  std::vector<int64_t> times;
  times.reserve(fires);
  DispatchGroup done;
  done.enter();
  const int64_t start = hostNowNs() + 5'000'000;
  auto timer = queue->makeTimer(start, period, 1'000'000, [&] {
    if (times.size() == static_cast<size_t>(fires)) return;
    times.push_back(hostNowNs());
    if (times.size() == static_cast<size_t>(fires)) done.leave();
  });
  ASSERT_TRUE(done.wait(5'000'000'000));
  timer->cancel();
  // Every fire lands after its slot, and late fires do not push later slots: the last fire is as
  // close to its slot as the first (no accumulated drift). Generous bounds for a loaded machine.
  int late = 0;
  for (int n = 0; n < fires; ++n) {
    const int64_t slot = start + n * period;
    EXPECT_GE(times[static_cast<size_t>(n)], slot);
    if (times[static_cast<size_t>(n)] - slot > 8'000'000) ++late;
  }
  EXPECT_LE(late, fires / 10);
  EXPECT_LT(times.back() - (start + (fires - 1) * period), 8'000'000);
  // Slots the queue was too late for are merged, never shifted: fires + merged slots cover the grid.
  const int64_t lastSlot = (times.back() - start) / period;
  EXPECT_GE(lastSlot, fires - 1 + timer->missedFires());
}

