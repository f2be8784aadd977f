/*
 * Reads CLOCK_MONOTONIC as whole nanoseconds and derives the seconds from that same reading.
 */
#include "core/HostClock.h"

#include <ctime>

namespace orbelline {

int64_t hostNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double hostNowSeconds() { return static_cast<double>(hostNowNs()) * 1e-9; }

}  // namespace orbelline
