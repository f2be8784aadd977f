#include "core/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/HostClock.h"

using namespace orbelline;

TEST(SerialQueue, RunsWorkInSubmissionOrderOnItsOwnThread) {
  auto queue = SerialQueue::make("orbellinelive.test");
  std::vector<int> order;
  std::atomic<bool> allOnQueue{true};
  for (int i = 0; i < 1000; ++i)
    queue->async([&, i] {
      if (!queue->isCurrent()) allOnQueue = false;
      order.push_back(i);
    });
  queue->sync([] {});
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_TRUE(allOnQueue);
  EXPECT_FALSE(queue->isCurrent());
}

TEST(SerialQueue, SyncFromAnotherQueueWaitsForEarlierWorkAndInlineOnItself) {
  auto engine = SerialQueue::make("orbellinelive.engine");
  auto frames = SerialQueue::make("orbellinelive.frames");
  std::atomic<int> seen{0};
  engine->async([&] { seen = 1; });
  int observed = -1;
  frames->sync([&] {
    engine->sync([&] { observed = seen.load(); });
    // sync onto the queue one is running on runs at once instead of deadlocking
    frames->sync([&] { seen = 2; });
  });
  EXPECT_EQ(observed, 1);
  EXPECT_EQ(seen.load(), 2);
}

TEST(SerialQueue, AsyncAfterRunsNoEarlierThanAskedAndInDueOrder) {
  auto queue = SerialQueue::make("orbellinelive.test");
  std::mutex mutex;
  std::vector<std::pair<int, int64_t>> fired;
  const int64_t start = hostNowNs();
  for (int i : {3, 1, 2})
    queue->asyncAfter(i * 10'000'000, [&, i] {
      std::lock_guard lock(mutex);
      fired.emplace_back(i, hostNowNs() - start);
    });
  DispatchGroup group;
  group.enter();
  queue->asyncAfter(50'000'000, [&] { group.leave(); });
  ASSERT_TRUE(group.wait(2'000'000'000));
  std::lock_guard lock(mutex);
  ASSERT_EQ(fired.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(fired[k].first, static_cast<int>(k) + 1);
    EXPECT_GE(fired[k].second, fired[k].first * 10'000'000);
  }
}

TEST(QueueTimer, FiresNeverRunBeforeTheirPlaceOnTheGrid) {
  // A period that does not divide a second: fire n is due at first + n x period exactly, so the
  // fires neither drift nor run early however the earlier ones were served.
  auto queue = SerialQueue::make("orbellinelive.test");
  constexpr int64_t kPeriodNs = 1'000'000'000 / 300;
  const int64_t firstNs = hostNowNs() + 5'000'000;
  std::mutex mutex;
  std::vector<int64_t> firedNs;
  DispatchGroup group;
  group.enter();
  auto timer = queue->makeTimer(firstNs, kPeriodNs, 1'000'000, [&] {
    std::lock_guard lock(mutex);
    firedNs.push_back(hostNowNs());
    if (firedNs.size() == 20) group.leave();
  });
  ASSERT_TRUE(group.wait(5'000'000'000));
  timer->cancel();
  std::lock_guard lock(mutex);
  // Merged fires (a busy machine) only skip grid places, so fire k runs at place k or later.
  for (size_t k = 0; k < firedNs.size(); ++k)
    EXPECT_GE(firedNs[k], firstNs + static_cast<int64_t>(k) * kPeriodNs) << "fire " << k;
  EXPECT_EQ(timer->periodNs(), kPeriodNs);
}

TEST(QueueTimer, CancelStopsFiresAndDroppingTheHandleStopsTheTimer) {
  auto queue = SerialQueue::make("orbellinelive.test");
  std::atomic<int> count{0};
  auto timer = queue->makeTimer(hostNowNs(), 2'000'000, 1'000'000, [&] { ++count; });
  queue->asyncAfter(20'000'000, [&] { timer->cancel(); });
  DispatchGroup group;
  group.enter();
  queue->asyncAfter(25'000'000, [&] { group.leave(); });
  group.wait();
  const int afterCancel = count.load();
  EXPECT_GT(afterCancel, 3);
  queue->sync([] {});
  std::atomic<int> second{0};
  auto dropped = queue->makeTimer(hostNowNs() + 10'000'000, 1'000'000, 0, [&] { ++second; });
  dropped.reset();
  group.enter();
  queue->asyncAfter(30'000'000, [&] { group.leave(); });
  group.wait();
  EXPECT_EQ(count.load(), afterCancel);
  EXPECT_EQ(second.load(), 0);
}

TEST(DispatchGroup, NotifiesOnceAllWorkLeft) {
  auto workers = SerialQueue::make("orbellinelive.test");
  auto target = SerialQueue::make("orbellinelive.main");
  DispatchGroup group;
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    group.enter();
    workers->asyncAfter(1'000'000, [&] {
      ++done;
      group.leave();
    });
  }
  std::atomic<int> seenAtNotify{-1};
  DispatchGroup notified;
  notified.enter();
  group.notify(target, [&] {
    seenAtNotify = done.load();
    notified.leave();
  });
  ASSERT_TRUE(notified.wait(2'000'000'000));
  EXPECT_EQ(seenAtNotify.load(), 5);
  EXPECT_TRUE(group.wait(0));
}

TEST(SerialQueue, LastOwnerLettingGoFromItsOwnWorkEndsTheThreadSafely) {
  DispatchGroup finished;
  finished.enter();
  {
    auto queue = SerialQueue::make("orbellinelive.test");
    auto* raw = queue.get();
    // The first item lets go only once the second is queued: the queue object is gone after that,
    // so this thread must not touch it again.
    std::promise<void> queued;
    std::shared_future<void> gate = queued.get_future().share();
    raw->async([held = std::move(queue), gate, &finished]() mutable {
      gate.wait();
      held.reset();  // the queue object goes away while this work item runs on its thread
      finished.leave();
    });
    raw->async([] {});  // still pending: the thread must finish it on its own state
    queued.set_value();
  }
  EXPECT_TRUE(finished.wait(2'000'000'000));
}
