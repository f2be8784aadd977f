/*
 * Checks how coroutines and queue work meet the Qt main thread: results, exceptions and
 * cancellation come out of an await, and a call posted from a queue is delivered there. Each test
 * creates the application first, since waiting for a task and delivering posted calls both rely on
 * Qt's event loop.
 */
#include "core/Tasks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "BenchEnv.h"
#include "core/HostClock.h"

using namespace orbelline;
using namespace std::chrono_literals;

namespace {

QCoreApplication& app() { return orbelline::test::application(); }

template <typename T>
T runToEnd(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

}  // namespace

TEST(Tasks, QueueWorkResumesOnTheMainThreadWithItsResult) {
  app();
  auto queue = SerialQueue::make("orbellinelive.engine");
  auto task = [&]() -> QCoro::Task<int> {
    // Yields 42 only when run on the queue, so the final check covers both where the work ran and
    // what it returned.
    const int value = co_await onQueue(queue, [&] { return queue->isCurrent() ? 42 : -1; });
    EXPECT_TRUE(isMainThread());
    co_return value;
  };
  EXPECT_EQ(runToEnd(task()), 42);
}

TEST(Tasks, QueueWorkPassesItsExceptionOn) {
  app();
  auto queue = SerialQueue::make("orbellinelive.engine");
  auto task = [&]() -> QCoro::Task<std::string> {
    try {
      co_await onQueue(queue, [] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& error) {
      co_return error.what();
    }
    co_return "";
  };
  EXPECT_EQ(runToEnd(task()), "boom");
}

TEST(Tasks, SleepWaitsAndCancellationIsSeenAfterTheAwait) {
  app();
  CancelToken token;
  auto task = [&]() -> QCoro::Task<int> {
    const int64_t start = hostNowNs();
    co_await sleepFor(30ms, token);
    const int64_t slept = hostNowNs() - start;
    token.cancel();
    try {
      // The token is already cancelled here, so this await has to throw; otherwise -1 comes back
      // and fails the lower bound.
      co_await sleepFor(1ms, token);
    } catch (const TaskCancelled&) {
      co_return static_cast<int>(slept / 1'000'000);
    }
    co_return -1;
  };
  const int sleptMs = runToEnd(task());
  EXPECT_GE(sleptMs, 25);  // Qt timers may fire a little early
}

TEST(Tasks, RunOnMainDeliversOnTheMainThread) {
  app();
  auto queue = SerialQueue::make("orbellinelive.frames");
  bool delivered = false;
  queue->async([&] { runOnMain([&] { delivered = isMainThread(); }); });
  queue->sync([] {});
  // The sync above proves only that the call was posted; this thread must process events to
  // receive it.
  for (int i = 0; i < 100 && !delivered; ++i) {
    QCoreApplication::processEvents();
    QThread::msleep(1);
  }
  EXPECT_TRUE(delivered);
}
