#include "core/SerialQueue.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cassert>
#include <chrono>

#include "core/HostClock.h"

namespace orbelline {
namespace {

thread_local SerialQueue* currentQueue = nullptr;

void nameThisThread(const std::string& label) {
  // Thread names hold 15 characters: keep the role after the common prefix.
  std::string name = label;
  const std::string prefix = "orbellinelive.";
  if (name.rfind(prefix, 0) == 0) name = name.substr(prefix.size());
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void applyPriority(QueuePriority priority) {
  // Without real-time rights the nice value is the only lever; raising priority needs rights we
  // may lack, so only lowering is attempted.
  int nice = 0;
  switch (priority) {
    case QueuePriority::userInteractive:
    case QueuePriority::userInitiated: return;
    case QueuePriority::utility: nice = 5; break;
    case QueuePriority::background: nice = 10; break;
  }
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
}

}  // namespace

SerialQueue::SerialQueue(std::string label, QueuePriority priority)
    : label_(std::move(label)), priority_(priority) {
  thread_ = std::thread(&SerialQueue::run, this, state_, label_, priority_);
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The last owner let go from inside a work item: the thread finishes on its shared state.
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
}

SerialQueue* SerialQueue::current() { return currentQueue; }

bool SerialQueue::isCurrent() const { return currentQueue == this; }

void SerialQueue::async(std::function<void()> work) {
  // Woken under the lock: once it is released, the work may run and drop the last owner of the
  // queue (and the thread its state), so nothing of either may be touched after.
  std::lock_guard lock(state_->mutex);
  state_->work.push_back(std::move(work));
  state_->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
  if (isCurrent()) {
    work();
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;
  async([&] {
    work();
    std::lock_guard lock(doneMutex);
    done = true;
    doneSignal.notify_one();
  });
  std::unique_lock lock(doneMutex);
  doneSignal.wait(lock, [&] { return done; });
}

void SerialQueue::asyncAfter(int64_t delayNs, std::function<void()> work) {
  scheduleAt(hostNowNs() + std::max<int64_t>(delayNs, 0), std::move(work));
}

void SerialQueue::scheduleAt(int64_t dueNs, std::function<void()> work) {
  std::lock_guard lock(state_->mutex);  // woken under the lock, as in async()
  state_->timed.emplace(dueNs, std::move(work));
  state_->wake.notify_one();
}

std::shared_ptr<QueueTimer> SerialQueue::makeTimer(int64_t firstFireNs, int64_t periodNs,
                                                   int64_t leewayNs,
                                                   std::function<void()> handler) {
  assert(periodNs > 0);
  auto timer = std::make_shared<QueueTimer>(weak_from_this(), firstFireNs, periodNs, leewayNs,
                                            std::move(handler));
  timer->arm(firstFireNs);
  return timer;
}

void SerialQueue::run(SerialQueue* queue, std::shared_ptr<State> state, std::string label,
                      QueuePriority priority) {
  currentQueue = queue;
  nameThisThread(label);
  applyPriority(priority);
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (!state->work.empty()) {
      auto work = std::move(state->work.front());
      state->work.pop_front();
      lock.unlock();
      work();
      work = nullptr;  // release captures outside the lock
      lock.lock();
      continue;
    }
    if (state->stopping) break;
    if (!state->timed.empty()) {
      const int64_t now = hostNowNs();
      auto first = state->timed.begin();
      if (first->first <= now) {
        auto work = std::move(first->second);
        state->timed.erase(first);
        lock.unlock();
        work();
        work = nullptr;
        lock.lock();
        continue;
      }
      // condition_variable waits on steady_clock, which is CLOCK_MONOTONIC on Linux.
      state->wake.wait_for(lock, std::chrono::nanoseconds(first->first - now));
    } else {
      state->wake.wait(lock);
    }
  }
  // Timed work may hold the last reference to objects whose destructors use the queue; drop it
  // outside the lock.
  auto timed = std::move(state->timed);
  lock.unlock();
  currentQueue = nullptr;
}

QueueTimer::QueueTimer(std::weak_ptr<SerialQueue> queue, int64_t firstFireNs, int64_t periodNs,
                       int64_t leewayNs, std::function<void()> handler)
    : queue_(std::move(queue)),
      queueRaw_(queue_.lock().get()),
      firstFireNs_(firstFireNs),
      periodNs_(periodNs),
      leewayNs_(leewayNs),
      handler_(std::move(handler)) {}

QueueTimer::~QueueTimer() = default;

void QueueTimer::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

bool QueueTimer::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

int64_t QueueTimer::missedFires() const {
  std::lock_guard lock(mutex_);
  return missed_;
}

void QueueTimer::arm(int64_t dueNs) {
  auto queue = queue_.lock();
  if (!queue) return;
  std::weak_ptr<QueueTimer> weak = weak_from_this();
  queue->scheduleAt(dueNs, [weak, dueNs] {
    if (auto timer = weak.lock()) timer->fire(dueNs);
  });
}

void QueueTimer::fire(int64_t dueNs) {
  if (isCancelled()) return;
  handler_();
  if (isCancelled()) return;
  // Next slot on the grid firstFire + n x period that lies ahead of now (minus the leeway, so a
  // fire that ran slightly late does not cost the next one).
  const int64_t now = hostNowNs();
  int64_t next = dueNs + periodNs_;
  if (next + leewayNs_ < now) {
    const int64_t behind = (now - firstFireNs_) / periodNs_ + 1;
    const int64_t aligned = firstFireNs_ + behind * periodNs_;
    std::lock_guard lock(mutex_);
    missed_ += (aligned - next) / periodNs_;
    next = aligned;
  }
  arm(next);
}

void DispatchGroup::enter() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void DispatchGroup::leave() {
  std::vector<std::pair<std::weak_ptr<SerialQueue>, std::function<void()>>> ready;
  {
    std::lock_guard lock(mutex_);
    assert(count_ > 0);
    if (--count_ > 0) return;
    ready.swap(notifications_);
    // Under the lock: a waiter may destroy the group as soon as it sees the count at zero.
    empty_.notify_all();
  }
  for (auto& [queue, work] : ready)
    if (auto q = queue.lock()) q->async(std::move(work));
}

bool DispatchGroup::wait(int64_t timeoutNs) {
  std::unique_lock lock(mutex_);
  if (timeoutNs < 0) {
    empty_.wait(lock, [&] { return count_ == 0; });
    return true;
  }
  return empty_.wait_for(lock, std::chrono::nanoseconds(timeoutNs), [&] { return count_ == 0; });
}

void DispatchGroup::notify(const std::shared_ptr<SerialQueue>& queue, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (count_ > 0) {
      notifications_.emplace_back(queue, std::move(work));
      return;
    }
  }
  queue->async(std::move(work));
}

}  // namespace orbelline
