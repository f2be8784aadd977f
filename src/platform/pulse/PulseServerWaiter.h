#pragma once
// Waits for the PulseAudio server after the connection to it was lost: tries to connect at once
// and then every intervalMs until the server answers, calls onBack once and ends. A sound server
// that is restarted (a crash, `pactl exit`, the session's server restarting) comes back at the same
// address; the owner then opens its connection and streams again.
//
// Threads: made and destroyed on the owner's thread; the tries and onBack run on the waiter's own
// thread ("orbl-pulsewait"). The destructor stops the tries and waits for a try or an onBack in
// progress, so onBack must return quickly and must not destroy the waiter. mutex_ guards
// stopping_.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orbelline {

class PulseServerWaiter {
 public:
  explicit PulseServerWaiter(std::function<void()> onBack, int intervalMs = 250);
  ~PulseServerWaiter();
  PulseServerWaiter(const PulseServerWaiter&) = delete;
  PulseServerWaiter& operator=(const PulseServerWaiter&) = delete;

 private:
  void run();

  const std::function<void()> onBack_;
  const int intervalMs_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orbelline
