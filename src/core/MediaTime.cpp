/*
 * Does integer arithmetic on rational times, with 128-bit products so that a 64-bit value times a
 * 32-bit timescale cannot overflow. Sums and differences first bring both operands to one
 * timescale, which may round, while comparison cross-multiplies and does not. Validity is tested
 * before any division, because the timescale of an invalid time could be a divisor of 0.
 */
#include "core/MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace orbelline {
namespace {

using Wide = __int128;

int64_t roundedDivide(Wide numerator, Wide denominator) {
  // Halves away from zero; denominator > 0.
  Wide q = numerator / denominator;
  Wide r = numerator % denominator;
  // The remainder has the numerator's sign, so its magnitude is compared: -3 / 2 gives q = -1 and
  // r = -1, and 2 >= 2 moves q to -2.
  if (2 * (r < 0 ? -r : r) >= denominator) q += (numerator < 0) ? -1 : 1;
  return static_cast<int64_t>(q);
}

int64_t rescale(int64_t value, int32_t from, int32_t to) {
  if (from == to) return value;
  return roundedDivide(static_cast<Wide>(value) * to, from);
}

int32_t commonTimescale(int32_t a, int32_t b) {
  if (a == b) return a;
  // Taken in 64 bits, where it cannot overflow: 48000 and 90000 give 720000, while 1'000'000'000
  // and 90000 give 9'000'000'000, too large for a timescale, so the larger operand is used.
  const int64_t l = std::lcm(static_cast<int64_t>(a), static_cast<int64_t>(b));
  if (l <= std::numeric_limits<int32_t>::max()) return static_cast<int32_t>(l);
  return std::max(a, b);
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale) {
  if (timescale <= 0 || !std::isfinite(seconds)) return invalid();
  return {static_cast<int64_t>(std::llround(seconds * timescale)), timescale};
}

double MediaTime::seconds() const {
  if (!isValid()) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(value) / timescale;
}

MediaTime MediaTime::convertScale(int32_t newTimescale) const {
  if (!isValid() || newTimescale <= 0) return invalid();
  return {rescale(value, timescale, newTimescale), newTimescale};
}

int64_t MediaTime::nanoseconds() const {
  if (!isValid()) return 0;
  return rescale(value, timescale, 1'000'000'000);
}

std::string MediaTime::debugText() const {
  if (!isValid()) return "invalid";
  return std::to_string(value) + "/" + std::to_string(timescale);
}

MediaTime operator+(MediaTime a, MediaTime b) {
  if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
  const int32_t ts = commonTimescale(a.timescale, b.timescale);
  return {rescale(a.value, a.timescale, ts) + rescale(b.value, b.timescale, ts), ts};
}

MediaTime operator-(MediaTime a, MediaTime b) {
  if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
  const int32_t ts = commonTimescale(a.timescale, b.timescale);
  return {rescale(a.value, a.timescale, ts) - rescale(b.value, b.timescale, ts), ts};
}

std::strong_ordering operator<=>(MediaTime a, MediaTime b) {
  // false orders before true; two invalid times compare equal whatever their values.
  if (!a.isValid() || !b.isValid()) return a.isValid() <=> b.isValid();
  const Wide left = static_cast<Wide>(a.value) * b.timescale;
  const Wide right = static_cast<Wide>(b.value) * a.timescale;
  return left <=> right;
}

}  // namespace orbelline
