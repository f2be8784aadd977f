#pragma once
// A work movie that may still be growing, as its readers see it: the writer appends to the file
// while the readers follow it, and a reader that reaches the end of the bytes written so far waits
// for more until the movie is marked complete (the writer has closed it) or the readers are
// cancelled. Without a mark, the end of the file is the movie's end.
//
// Threads: any. `mutex_` guards state_; readers wait on `changed_` for at most one poll interval,
// since the writer's appends are seen in the file, not announced.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orbelline {

class GrowingFile {
 public:
  enum class State { growing, complete, cancelled };

  // How long a reader at the end waits before it looks at the file again.
  static constexpr std::chrono::milliseconds pollInterval{50};

  // The writer has closed the file: what is there now is all there will be.
  void markComplete();
  // Readers give up: a waiting or later read fails.
  void cancel();
  State state() const;
  // Waits until the state changes or one poll interval has passed; returns the state.
  State waitForMore() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  State state_ = State::growing;
};

}  // namespace orbelline
