#include "sound/Limiter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

// How the fast limiter matches the step-by-step definition bit for bit.
//
// The definition keeps a ring `needed` of the gain each buffered frame requires and, for frame t,
// takes the minimum of the `lookahead` entries after the update plus the entry that left the ring:
// that is the minimum of want[t - lookahead .. t], a window of w = lookahead + 1 frames, where the
// frames before the first one count as 1 (the ring's initial value). It skips the scan and takes 1
// when more than `lookahead` frames have passed since the last frame with want < 1 (`sinceLimit`);
// every want in the window is then exactly 1, so the skip only saves time and never changes the
// target. A want is either exactly 1 or ceiling / peak < 1 and never NaN, and a minimum of such
// values is exact whatever the order of comparisons, so any correct window minimum yields the same
// float target, and with it the same gain, output and lowestGain: the smoothing, delay, clamp and
// lowest-gain steps are written with the definition's expressions in its order.
//
// The window minimum here costs a constant amount per frame, without branches that depend on the
// signal (van Herk / Gil-Werman): time is cut into blocks of w frames. A window ending at position
// b of the current block starts at position b + 1 of the previous block, so its minimum is
// min(suffix minimum of the previous block from b + 1, running minimum of the current block up to
// b); at b = w - 1 the window is exactly the current block. When a block is complete, its suffix
// minima are computed once (w comparisons per w frames). Before the first frame the previous block
// is all 1, like the definition's initial ring.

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

  const auto window = static_cast<size_t>(lookahead_ + 1);
  delay_ = std::make_unique<float[]>(static_cast<size_t>(2 * lookahead_));  // zeroed
  blockWants_ = std::make_unique<float[]>(window);
  previousSuffix_ = std::make_unique<float[]>(window);
  std::fill_n(blockWants_.get(), window, 1.0f);
  std::fill_n(previousSuffix_.get(), window, 1.0f);
}

Limiter::~Limiter() = default;

void Limiter::process(float* left, float* right, int64_t count, int64_t stride) {
  if (count == 0) {
    lowestGain_ = 1.0f;
    return;
  }
  // Locals, so that the compiler keeps the state in registers across the stores to the output.
  const float ceiling = ceiling_;
  const bool plainCeiling = ceiling > 0.0f && ceiling < std::numeric_limits<float>::infinity();
  const float attack = attack_;
  const float release = release_;
  const int64_t lookahead = lookahead_;
  float* const delay = delay_.get();
  float* const wants = blockWants_.get();
  float* const suffix = previousSuffix_.get();
  float gain = gain_;
  int64_t position = position_;
  float blockMinimum = blockMinimum_;
  int64_t b = blockPosition_;
  float low = 1.0f;

  for (int64_t i = 0; i < count; ++i) {
    const int64_t k = i * stride;
    const float x = left[k];
    const float y = right[k];
    const float peak = std::max(std::fabs(x), std::fabs(y));
    // For a finite, positive ceiling, ceiling / max(ceiling, peak) is exactly the definition's
    // want (ceiling / ceiling is 1, and a NaN peak selects the ceiling) and compiles without the
    // branch that noise-like material would mispredict.
    const float want = plainCeiling ? ceiling / std::max(ceiling, peak)
                                    : (peak > ceiling ? ceiling / peak : 1.0f);

    wants[b] = want;
    blockMinimum = b == 0 ? want : std::min(blockMinimum, want);
    float target;
    if (b == lookahead) {
      // The window is this whole block; it becomes the previous block.
      target = blockMinimum;
      float m = wants[lookahead];
      suffix[lookahead] = m;
      for (int64_t j = lookahead - 1; j >= 0; --j) {
        m = std::min(m, wants[j]);
        suffix[j] = m;
      }
      b = 0;
    } else {
      target = std::min(suffix[b + 1], blockMinimum);
      ++b;
    }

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
  blockMinimum_ = blockMinimum;
  blockPosition_ = b;
  lowestGain_ = low;
}

}  // namespace orbelline
