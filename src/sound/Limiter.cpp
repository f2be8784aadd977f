#include "sound/Limiter.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>

// How the fast limiter matches the step-by-step definition bit for bit.
//
// The definition keeps a ring `needed` of the gain each buffered frame requires and, for frame t,
// takes the minimum of the `lookahead` entries after the update plus the entry that left the ring:
// that is the minimum of want[t - lookahead .. t], a window of lookahead + 1 frames (the frames
// before the first one count as 1, the ring's initial value). It skips the scan and takes 1 when
// more than `lookahead` frames have passed since the last frame with want < 1 (`sinceLimit`); in
// that case every want in the window is exactly 1, so the skip only saves time and never changes
// the target. A want is either exactly 1 or ceiling / peak < 1, never NaN, so the minimum of the
// window is 1 if it holds no frame below 1, and otherwise the smallest of those below 1.
//
// Here only the frames with want < 1 enter a monotonic queue. The queue is empty exactly when
// the window holds no such frame (the newest such frame is never dropped by a later push, only by
// leaving the window), which is when the definition's `sinceLimit` exceeds `lookahead`. A minimum
// is exact whatever the order of comparisons, so the target, and with it every computed value,
// is the same float as in the definition. The smoothing, delay, clamp and lowest-gain steps are
// written with the same expressions in the same order.

namespace orbelline {

Limiter::Limiter(double sampleRate, float ceilingDB, double lookaheadMs, double releaseMs) {
  assert(std::isfinite(sampleRate) && sampleRate > 0);
  const double frames = lookaheadMs * sampleRate / 1000.0;
  lookahead_ = static_cast<int64_t>(frames);
  if (lookahead_ < 2) lookahead_ = 1;
  ceiling_ = std::pow(10.0f, ceilingDB / 20.0f);
  attack_ = 1.0f - std::exp(-1.0f / (static_cast<float>(lookahead_) * 0.3f));
  const float releaseFrames = static_cast<float>(releaseMs * sampleRate / 1000.0);
  release_ = 1.0f - std::exp(-1.0f / releaseFrames);

  delay_ = std::make_unique<float[]>(static_cast<size_t>(2 * lookahead_));  // zeroed
  const auto queueCapacity = std::bit_ceil(static_cast<uint64_t>(lookahead_) + 1);
  queue_ = std::make_unique<Requirement[]>(queueCapacity);
  queueMask_ = static_cast<int64_t>(queueCapacity - 1);
}

Limiter::~Limiter() = default;

void Limiter::process(float* left, float* right, int64_t count, int64_t stride) {
  if (count == 0) {
    lowestGain_ = 1.0f;
    return;
  }
  // Locals, so that the compiler keeps the state in registers across the stores to the output.
  const float ceiling = ceiling_;
  const float attack = attack_;
  const float release = release_;
  const int64_t lookahead = lookahead_;
  const int64_t mask = queueMask_;
  Requirement* const queue = queue_.get();
  float* const delay = delay_.get();
  float gain = gain_;
  int64_t position = position_;
  int64_t frame = frame_;
  int64_t head = queueHead_;
  int64_t size = queueSize_;
  float low = 1.0f;

  for (int64_t i = 0; i < count; ++i, ++frame) {
    const int64_t k = i * stride;
    const float x = left[k];
    const float y = right[k];
    const float peak = std::max(std::fabs(x), std::fabs(y));

    // The window of frame t is [t - lookahead, t]; one frame leaves it per step.
    if (size != 0 && queue[head].frame < frame - lookahead) {
      head = (head + 1) & mask;
      --size;
    }
    if (peak > ceiling) {
      const float want = ceiling / peak;
      if (want < 1.0f) {
        while (size != 0 && queue[(head + size - 1) & mask].gain >= want) --size;
        queue[(head + size) & mask] = {frame, want};
        ++size;
      }
    }
    const float target = size != 0 ? queue[head].gain : 1.0f;

    const float c = target < gain ? attack : release;
    gain = gain + (target - gain) * c;

    float* const slot = delay + 2 * position;
    const float dl = slot[0];
    const float dr = slot[1];
    slot[0] = x;
    slot[1] = y;
    if (++position == lookahead) position = 0;

    left[k] = std::max(std::min(dl * gain, ceiling), -ceiling);
    right[k] = std::max(std::min(dr * gain, ceiling), -ceiling);
    low = std::min(low, gain);
  }

  gain_ = gain;
  position_ = position;
  frame_ = frame;
  queueHead_ = head;
  queueSize_ = size;
  lowestGain_ = low;
}

}  // namespace orbelline
