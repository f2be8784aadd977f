#include "core/Clock.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace orbelline {

std::string formatClock(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Far beyond any recording, but keep the conversion defined.
  if (seconds > 9.0e15) seconds = 9.0e15;
  const int64_t s = static_cast<int64_t>(seconds);
  char text[48];
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, s / 3600, (s % 3600) / 60, s % 60);
  return text;
}

}  // namespace orbelline
