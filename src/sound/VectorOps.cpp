#include "sound/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace orbelline {

namespace {
// Work per inner block: a fixed trip count that the vectoriser accepts at -O2.
constexpr int64_t kBlock = 16;
}  // namespace

void scale(float* values, int64_t count, float factor) {
  int64_t i = 0;
  for (; i + kBlock <= count; i += kBlock)
    for (int64_t j = 0; j < kBlock; ++j) values[i + j] *= factor;
  for (; i < count; ++i) values[i] *= factor;
}

void rampMultiply(float* values, int64_t count, float start, float step) {
  int64_t i = 0;
  // The index is converted through int32 where it fits: a packed conversion exists for that.
  const int64_t fast = std::min<int64_t>(count, std::numeric_limits<int32_t>::max());
  for (; i + kBlock <= fast; i += kBlock) {
    const auto base = static_cast<int32_t>(i);
    for (int32_t j = 0; j < static_cast<int32_t>(kBlock); ++j)
      values[i + j] *= start + static_cast<float>(base + j) * step;
  }
  for (; i < count; ++i) values[i] *= start + static_cast<float>(i) * step;
}

void addScaled(float* accumulator, const float* source, float factor, int64_t count) {
  int64_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    // A block copy of the source: the two may be the same array.
    float block[kBlock];
    std::memcpy(block, source + i, sizeof block);
    for (int64_t j = 0; j < kBlock; ++j) accumulator[i + j] = block[j] * factor + accumulator[i + j];
  }
  for (; i < count; ++i) accumulator[i] = source[i] * factor + accumulator[i];
}

void clear(float* values, int64_t count) {
  if (count > 0) std::memset(values, 0, static_cast<size_t>(count) * sizeof(float));
}

float maxMagnitude(const float* values, int64_t count) {
  float lanes[kBlock] = {};
  int64_t i = 0;
  for (; i + kBlock <= count; i += kBlock)
    for (int64_t j = 0; j < kBlock; ++j) {
      const float m = std::fabs(values[i + j]);
      lanes[j] = lanes[j] < m ? m : lanes[j];
    }
  float peak = 0.0f;
  for (; i < count; ++i) {
    const float m = std::fabs(values[i]);
    peak = peak < m ? m : peak;
  }
  for (const float lane : lanes) peak = peak < lane ? lane : peak;
  return peak;
}

float maxMagnitude(const float* values, int64_t count, int64_t stride) {
  if (stride == 1) return maxMagnitude(values, count);
  float peak = 0.0f;
  for (int64_t i = 0; i < count; ++i) {
    const float m = std::fabs(values[i * stride]);
    peak = peak < m ? m : peak;
  }
  return peak;
}

}  // namespace orbelline
