#pragma once
// Time stamps for the blocks of a PulseAudio record stream, from their sample count: the system
// sound tap's, and a microphone input's (whose capture builds its own time base on them).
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
// A microphone cannot hand over a sample before it has captured it, so for an input
// (Source::input) the time a block has fully arrived, less its length, is a bound its capture
// time cannot pass. The clock keeps the earliest such bound of every 100 ms of samples over the
// last kBoundWindowBuckets of them and never stamps later than it: a reported latency that comes
// out too small or wanders (the bench's virtual microphones report one that wanders by 20 ms over
// tens of seconds while their samples arrive like clockwork) is held to what the arrivals allow.
// The earliest arrival in a window is taken because arrivals are only ever late (the reading
// thread was busy or the server passed on several blocks at once). A monitor is the opposite
// case (Source::monitor): its sink hands it the sound before playing it, so its blocks arrive
// ahead of their time and no bound applies.
//
// Used on one thread at a time (the connection's thread); allocates nothing.
#include <array>
#include <cstdint>
#include <optional>

namespace orbelline {

class CaptureClock {
 public:
  enum class Source { monitor, input };

  static constexpr int64_t kMaxLatencyNs = 250'000'000;
  static constexpr int64_t kMinLatencyNs = -50'000'000;
  static constexpr int64_t kSteadyStepNs = 10'000'000;
  static constexpr int kSteadyBlocks = 10;
  static constexpr int64_t kRetimeNs = 40'000'000;
  static constexpr int64_t kDiscontinuityNs = 1'000'000'000;
  static constexpr int kBoundWindowBuckets = 20;  // of 100 ms each

  explicit CaptureClock(Source source = Source::monitor) : source_(source) { clearArrivals(); }

  // The host time (CLOCK_MONOTONIC ns) of the first frame of a block of `frames` frames at
  // `rateHz` that arrived at `arrivalNs`, with the measured time of its first frame when there is
  // one.
  int64_t stamp(int64_t arrivalNs, std::optional<int64_t> measuredNs, int64_t frames, int rateHz);

 private:
  int64_t framesToNs(int64_t frames) const;
  void clearArrivals();
  // Adds an input block's arrival to the window; returns the latest time the block's first frame
  // can have been captured, by the earliest arrival in the window.
  int64_t latestCaptureTime(int64_t arrivalNs, int64_t frames);

  Source source_;

  int rateHz_ = 0;
  int64_t delivered_ = 0;             // frames stamped since the anchor
  std::optional<int64_t> anchorNs_;   // host time of frame 0 of the clock
  bool provisional_ = false;          // the anchor came from an arrival time
  std::optional<int64_t> lastMeasuredNs_;
  int64_t lastMeasuredFrame_ = 0;
  int steadyBlocks_ = 0;
  std::array<int64_t, kSteadyBlocks> recentAnchorsNs_{};  // measured anchors, a ring
  int recentCount_ = 0;
  // Inputs: frames counted since the clock last lost samples, and per 100 ms of them (bucket
  // number = frame / (rate / 10)) the earliest time of that count's frame 0 their arrivals allow.
  // A ring; a slot whose bucket number lies outside the window is not used.
  int64_t totalFrames_ = 0;
  std::array<int64_t, kBoundWindowBuckets> boundNs_{};
  std::array<int64_t, kBoundWindowBuckets> boundBucket_{};
};

}  // namespace orbelline
