#pragma once
// The scheduling of one finishing run's threads. A run that follows a recording starts in the
// background: its threads are in the kernel's idle class, so they get a core only when capture,
// composition and the writer leave one free, and the recording never waits for them. raise()
// brings every thread back to normal scheduling once the recording has stopped, so that the run
// catches up at full speed. Without the right to leave the idle class (no CAP_SYS_NICE and a
// nice limit below 20) the threads stay there; the run still finishes, more slowly on a busy
// machine, and the first refusal is logged.
//
// Threads: any. `mutex_` guards threads_ and background_; the scheduler calls are made under it,
// so that a thread joining while raise() runs ends up at the right level.
#include <sys/types.h>

#include <mutex>
#include <vector>

namespace orbelline {

class RunPriority {
 public:
  explicit RunPriority(bool background) : background_(background) {}

  // Adds the calling thread and gives it the run's current level.
  void joinCurrentThread();
  // Every thread of the run to normal scheduling, now and for threads that join later.
  void raise();
  bool background() const;

 private:
  mutable std::mutex mutex_;
  std::vector<pid_t> threads_;
  bool background_;
};

}  // namespace orbelline
