/*
 * Holds a followed file's state under one mutex and wakes waiting readers whenever it is marked or
 * cancelled.
 */
#include "finishing/GrowingFile.h"

namespace orbelline {

void GrowingFile::markComplete() {
  std::lock_guard lock(mutex_);
  // Cancelling is final: a file marked complete afterwards stays cancelled.
  if (state_ == State::growing) state_ = State::complete;
  changed_.notify_all();
}

void GrowingFile::cancel() {
  std::lock_guard lock(mutex_);
  state_ = State::cancelled;
  changed_.notify_all();
}

GrowingFile::State GrowingFile::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

GrowingFile::State GrowingFile::waitForMore() const {
  std::unique_lock lock(mutex_);
  if (state_ == State::growing) changed_.wait_for(lock, pollInterval);
  return state_;
}

}  // namespace orbelline
