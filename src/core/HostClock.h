#pragma once
// The host's monotonic clock (CLOCK_MONOTONIC). Every time stamp in the system, from frames to
// sound blocks, is a reading of this clock.
#include <cstdint>
#include <functional>
#include <utility>

#include "core/MediaTime.h"

namespace orbelline {

int64_t hostNowNs();
// Seconds since an arbitrary fixed point; what the engine's bookkeeping of "now" uses.
double hostNowSeconds();
// The current host time as a media time in nanoseconds.
inline MediaTime hostNowTime() { return MediaTime::fromNanoseconds(hostNowNs()); }

// The host clock as a value, for objects that read the time: the default reads CLOCK_MONOTONIC;
// a test gives one it drives (tests/fakes/FakeClock.h). Copies share the reading function, which
// must be safe to call from any thread.
class HostClock {
 public:
  HostClock() = default;
  // readNs: CLOCK_MONOTONIC-like nanoseconds; absent = the real clock.
  explicit HostClock(std::function<int64_t()> readNs)
      : readNs_(readNs ? std::move(readNs) : std::function<int64_t()>(hostNowNs)) {}
  int64_t nowNs() const { return readNs_(); }
  double nowSeconds() const { return static_cast<double>(readNs_()) * 1e-9; }

 private:
  std::function<int64_t()> readNs_ = hostNowNs;
};

}  // namespace orbelline
