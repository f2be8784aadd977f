#pragma once
// The look-ahead limiter written out step by step, exactly as its algorithm is defined, with no
// optimisation: every frame that may need reduction scans the whole `needed` ring. It is the
// reference that the fast `Limiter` is checked against, bit for bit, by the tests and the
// benchmarks; nothing in the product uses it.
//
// Not thread-safe: one thread at a time, like `Limiter`.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace orbelline {

class ReferenceLimiter {
 public:
  explicit ReferenceLimiter(double sampleRate, float ceilingDB = -1.0f, double lookaheadMs = 3.0,
                            double releaseMs = 150.0) {
    // 1. Look-ahead in frames, truncated toward zero; fewer than 2 frames become 1.
    const double frames = lookaheadMs * sampleRate / 1000.0;
    lookahead_ = static_cast<int64_t>(frames);
    if (lookahead_ < 2) lookahead_ = 1;
    // 2. Ceiling as a linear amplitude, in single precision.
    ceiling_ = std::pow(10.0f, ceilingDB / 20.0f);
    // 3. Attack: time constant 0.3 of the look-ahead, in single precision.
    attack_ = 1.0f - std::exp(-1.0f / (static_cast<float>(lookahead_) * 0.3f));
    // 4. Release: the time constant in frames is computed in double, the exponential in float.
    const float releaseFrames = static_cast<float>(releaseMs * sampleRate / 1000.0);
    release_ = 1.0f - std::exp(-1.0f / releaseFrames);
    // 5. Initial state.
    gain_ = 1.0f;
    delayL_.assign(static_cast<size_t>(lookahead_), 0.0f);
    delayR_.assign(static_cast<size_t>(lookahead_), 0.0f);
    needed_.assign(static_cast<size_t>(lookahead_), 1.0f);
    position_ = 0;
    sinceLimit_ = kNever;
    lowestGain_ = 1.0f;
  }

  void process(float* left, float* right, int64_t count, int64_t stride) {
    if (count == 0) {
      lowestGain_ = 1.0f;
      return;
    }
    float low = 1.0f;
    for (int64_t i = 0; i < count; ++i) {
      const int64_t k = i * stride;
      const size_t p = static_cast<size_t>(position_);
      // 1.-3.
      const float x = left[k];
      const float y = right[k];
      const float peak = std::max(std::fabs(x), std::fabs(y));
      const float want = peak > ceiling_ ? ceiling_ / peak : 1.0f;
      // 4.
      const float outgoing = needed_[p];
      needed_[p] = want;
      // 5.
      if (want < 1.0f) {
        sinceLimit_ = 0;
      } else if (sinceLimit_ != kNever) {
        ++sinceLimit_;
      }
      // 6.
      float target;
      if (sinceLimit_ <= lookahead_) {
        target = outgoing;
        for (const float n : needed_) target = std::min(target, n);
      } else {
        sinceLimit_ = kNever;
        target = 1.0f;
      }
      // 7.
      const float c = target < gain_ ? attack_ : release_;
      gain_ = gain_ + (target - gain_) * c;
      // 8.
      const float dl = delayL_[p];
      const float dr = delayR_[p];
      delayL_[p] = x;
      delayR_[p] = y;
      // 9.
      position_ = (position_ + 1) % lookahead_;
      // 10.
      left[k] = std::max(std::min(dl * gain_, ceiling_), -ceiling_);
      right[k] = std::max(std::min(dr * gain_, ceiling_), -ceiling_);
      // 11.
      low = std::min(low, gain_);
    }
    lowestGain_ = low;
  }

  int64_t lookahead() const { return lookahead_; }
  float lowestGain() const { return lowestGain_; }

 private:
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  int64_t lookahead_;
  float ceiling_;
  float attack_;
  float release_;
  float gain_;
  std::vector<float> delayL_;
  std::vector<float> delayR_;
  std::vector<float> needed_;
  int64_t position_;
  int64_t sinceLimit_;
  float lowestGain_;
};

}  // namespace orbelline
