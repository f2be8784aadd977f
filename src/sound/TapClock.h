#pragma once
// Time stamps for the system sound tap's blocks, from their sample count.
//
// A monitor's samples arrive without gaps, but the latency PulseAudio reports for it is not always
// true: with no player connected a null sink's monitor reported about half a second, and when a
// player connects that figure falls to a few ms over about half a second, block by block, while
// the blocks keep arriving at the sample rate. Stamping every block with its own measurement let
// the stamps run ahead of the samples there, and the recording's sound time line filled the
// difference with silence: the start of every new sound came out chopped.
//
// So blocks are stamped by a sample clock: an anchor plus the samples delivered since. The anchor
// is taken from a block's measured time (arrival less latency) when that measurement is plausible
// (a latency of at most kMaxLatencyNs) and steady (kSteadyBlocks blocks in a row whose measured
// times advanced with their samples within kSteadyStepNs); until then it is taken provisionally
// from the arrival time less the block's duration. A steady measurement moves the anchor: for a
// provisional anchor or a difference of more than kRetimeNs it starts the clock afresh at that
// block; otherwise the anchor follows the median of the last kSteadyBlocks measurements, which
// keeps the samples continuous (the recording's time line takes differences this small as
// jitter) and lets the clock settle on the stream's steady latency rather than on its first
// block's. Arrivals falling more than kDiscontinuityNs behind the clock (samples were lost) start
// it afresh too.
//
// Used on one thread at a time (the connection's thread); allocates nothing.
#include <array>
#include <cstdint>
#include <optional>

namespace orbelline {

class TapClock {
 public:
  static constexpr int64_t kMaxLatencyNs = 250'000'000;
  static constexpr int64_t kMinLatencyNs = -50'000'000;
  static constexpr int64_t kSteadyStepNs = 10'000'000;
  static constexpr int kSteadyBlocks = 10;
  static constexpr int64_t kRetimeNs = 40'000'000;
  static constexpr int64_t kDiscontinuityNs = 1'000'000'000;

  // The host time (CLOCK_MONOTONIC ns) of the first frame of a block of `frames` frames at
  // `rateHz` that arrived at `arrivalNs`, with the measured time of its first frame when there is
  // one.
  int64_t stamp(int64_t arrivalNs, std::optional<int64_t> measuredNs, int64_t frames, int rateHz);

 private:
  int64_t framesToNs(int64_t frames) const;

  int rateHz_ = 0;
  int64_t delivered_ = 0;             // frames stamped since the anchor
  std::optional<int64_t> anchorNs_;   // host time of frame 0 of the clock
  bool provisional_ = false;          // the anchor came from an arrival time
  std::optional<int64_t> lastMeasuredNs_;
  int64_t lastMeasuredFrame_ = 0;
  int steadyBlocks_ = 0;
  std::array<int64_t, kSteadyBlocks> recentAnchorsNs_{};  // measured anchors, a ring
  int recentCount_ = 0;
};

}  // namespace orbelline
