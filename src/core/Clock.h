#pragma once
#include <string>

namespace orbelline {

// "hh:mm:ss" for a number of seconds; hours are not wrapped (100 h gives "100:00:00"); a negative,
// infinite or not-a-number value counts as 0.
std::string formatClock(double seconds);

}  // namespace orbelline
