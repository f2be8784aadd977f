#include "platform/pulse/PulseServerWaiter.h"

#include <chrono>

#include "platform/pulse/PulseConnection.h"

namespace orbelline {

namespace {

// A server that accepts the connection answers within this; one that does not is tried again.
constexpr int kTryTimeoutMs = 1000;

}  // namespace

PulseServerWaiter::PulseServerWaiter(std::function<void()> onBack, int intervalMs)
    : onBack_(std::move(onBack)), intervalMs_(intervalMs), thread_([this] { run(); }) {}

PulseServerWaiter::~PulseServerWaiter() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PulseServerWaiter::run() {
  for (;;) {
    {
      std::lock_guard guard(mutex_);
      if (stopping_) return;
    }
    bool back = false;
    try {
      // The probe connection is dropped at once: the owner connects again on its own thread.
      PulseConnection probe("orbl-pulsewait", kTryTimeoutMs);
      back = true;
    } catch (const PulseError&) {
    }
    if (back) {
      if (onBack_) onBack_();
      return;
    }
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(intervalMs_), [this] { return stopping_; });
  }
}

}  // namespace orbelline
