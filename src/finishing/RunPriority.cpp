/*
 * Records the thread ids of a run and switches their scheduling class together. Threads enter
 * through joinCurrentThread(), and the first raise() moves those known so far; later ones find
 * background_ false and keep their scheduling.
 */
#include "finishing/RunPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "core/Log.h"

namespace orbelline {
namespace {

// False when the kernel refused.
bool schedule(pid_t thread, bool background) {
  // Both classes require a static priority of 0.
  sched_param parameters{};
  parameters.sched_priority = 0;
  if (sched_setscheduler(thread, background ? SCHED_IDLE : SCHED_OTHER, &parameters) == 0) return true;
  // A thread that has gone meanwhile needs nothing.
  return errno == ESRCH;
}

void logRefusal(int error) {
  static std::atomic<bool> logged{false};
  // exchange() lets a single caller through, so the process logs one refusal however many threads
  // are refused.
  if (logged.exchange(true)) return;
  logLine("A háttérkeverés nem kaphat rendes prioritást (" + std::generic_category().message(error) +
          "), a háttérben fejeződik be");
}

}  // namespace

void RunPriority::joinCurrentThread() {
  // The scheduler call takes a kernel thread id; getpid() would name the main thread.
  const auto self = static_cast<pid_t>(syscall(SYS_gettid));
  std::lock_guard lock(mutex_);
  threads_.push_back(self);
  if (background_) schedule(self, true);
}

void RunPriority::raise() {
  std::lock_guard lock(mutex_);
  if (!background_) return;
  background_ = false;
  for (const pid_t thread : threads_) {
    if (!schedule(thread, false)) logRefusal(errno);
  }
}

bool RunPriority::background() const {
  std::lock_guard lock(mutex_);
  return background_;
}

}  // namespace orbelline
