#pragma once
// A rational media time: value / timescale seconds. Presentation times of frames and sound
// buffers are host-clock times in this form. A timescale of 0 marks an invalid time.
#include <cstdint>
#include <compare>
#include <string>

namespace orbelline {

struct MediaTime {
  int64_t value = 0;
  int32_t timescale = 0;

  constexpr MediaTime() = default;
  constexpr MediaTime(int64_t v, int32_t ts) : value(v), timescale(ts) {}

  static constexpr MediaTime invalid() { return {}; }
  static constexpr MediaTime zero() { return {0, 1}; }
  // Nearest time in the given timescale (halves away from zero).
  static MediaTime fromSeconds(double seconds, int32_t timescale);
  static constexpr MediaTime fromNanoseconds(int64_t ns) { return {ns, 1'000'000'000}; }

  constexpr bool isValid() const { return timescale > 0; }
  bool isZero() const { return isValid() && value == 0; }
  double seconds() const;
  // The same time in another timescale, rounded to the nearest unit (halves away from zero).
  MediaTime convertScale(int32_t newTimescale) const;
  // Nanoseconds, rounded to the nearest (halves away from zero).
  int64_t nanoseconds() const;
  std::string debugText() const;

  // Exact when the least common timescale fits in 32 bits; otherwise the result is in the larger
  // of the two timescales, rounded. An invalid operand gives an invalid result.
  friend MediaTime operator+(MediaTime a, MediaTime b);
  friend MediaTime operator-(MediaTime a, MediaTime b);
  MediaTime operator-() const { return {-value, timescale}; }
  MediaTime& operator+=(MediaTime o) { return *this = *this + o; }
  MediaTime& operator-=(MediaTime o) { return *this = *this - o; }

  // Exact comparison by cross-multiplication; invalid times order before every valid time.
  friend std::strong_ordering operator<=>(MediaTime a, MediaTime b);
  friend bool operator==(MediaTime a, MediaTime b) { return (a <=> b) == 0; }
};

}  // namespace orbelline
