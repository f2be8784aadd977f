#pragma once
// Linked-stereo look-ahead peak limiter. The signal is delayed by `lookahead()` frames (3 ms by
// default) while one smoothed gain, shared by both channels, falls ahead of every peak that would
// exceed the ceiling (-1 dBFS by default); a final clamp at the ceiling catches what the smoothing
// has not reached yet, so no output sample ever exceeds +-ceiling. Consecutive `process` calls form
// one continuous signal.
//
// Users that time-stamp the output subtract `lookahead()` frames from the input's time: the first
// `lookahead()` frames a new limiter puts out are silence.
//
// The output is bit-identical to the step-by-step definition in ReferenceLimiter.h; only the
// window minimum is computed differently, at a constant cost per frame (see Limiter.cpp).
//
// Thread: not thread-safe; each instance is used by one thread at a time (its owner's sound
// queue, or a capture's audio thread under the capture's lock). `process` allocates nothing and
// never waits: all memory is allocated by the constructor.
#include <cstdint>
#include <memory>

namespace orbelline {

class Limiter {
 public:
  // sampleRate must be finite and positive (a device's rate, or 48 000).
  explicit Limiter(double sampleRate, float ceilingDB = -1.0f, double lookaheadMs = 3.0,
                   double releaseMs = 150.0);
  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;
  ~Limiter();

  // Limits `count` frames in place. left[i * stride] and right[i * stride] are frame i; stride is 1
  // for separate channel buffers, the channel count for interleaved ones. left and right may be
  // the same pointer (mono): both then receive the same value. A call with count 0 only sets
  // lowestGain() to 1.
  void process(float* left, float* right, int64_t count, int64_t stride);

  // Delay and look-ahead window in frames, at least 1.
  int64_t lookahead() const { return lookahead_; }
  // Smallest smoothed gain applied during the last process call; 1 before the first call and
  // after a call without frames.
  float lowestGain() const { return lowestGain_; }

  // The coefficients derived at construction: ceiling as a linear amplitude, and the one-pole
  // smoothing coefficients per frame used while the gain falls (attack) or rises (release).
  float ceilingLinear() const { return ceiling_; }
  float attackCoefficient() const { return attack_; }
  float releaseCoefficient() const { return release_; }

 private:
  int64_t lookahead_;
  float ceiling_;
  float attack_;
  float release_;
  float gain_ = 1.0f;
  float lowestGain_ = 1.0f;

  // Raw input ring, left and right interleaved, 2 * lookahead_ values; position_ is the slot of
  // the oldest frame, the one put out next.
  std::unique_ptr<float[]> delay_;
  int64_t position_ = 0;

  // Window minimum of the required gains over the last lookahead_ + 1 frames, by blocks of that
  // width (see Limiter.cpp): the required gains of the current block so far (blockWants_), their
  // running minimum (blockMinimum_), the suffix minima of the previous block (previousSuffix_),
  // and the current frame's place in its block (blockPosition_). Both arrays hold lookahead_ + 1
  // floats.
  std::unique_ptr<float[]> blockWants_;
  std::unique_ptr<float[]> previousSuffix_;
  float blockMinimum_ = 1.0f;
  int64_t blockPosition_ = 0;
};

}  // namespace orbelline
