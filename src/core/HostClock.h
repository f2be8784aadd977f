#pragma once
// The host's monotonic clock (CLOCK_MONOTONIC). Every time stamp in the system, from frames to
// sound blocks, is a reading of this clock.
#include <cstdint>

#include "core/MediaTime.h"

namespace orbelline {

int64_t hostNowNs();
// Seconds since an arbitrary fixed point; what the engine's bookkeeping of "now" uses.
double hostNowSeconds();
// The current host time as a media time in nanoseconds.
inline MediaTime hostNowTime() { return MediaTime::fromNanoseconds(hostNowNs()); }

}  // namespace orbelline
