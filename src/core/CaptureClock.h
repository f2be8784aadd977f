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
// So blocks are stamped by a sample clock that runs at the device's own rate, measured against
// the host clock: a sound card's or a USB microphone's crystal differs from the host clock by 10
// to 100 ppm (the bench's null sinks run about 60 ppm fast), and counting samples at the nominal
// rate would walk away from the picture by up to 6 ms a minute. The clock is a delay-locked loop
// (a second-order filter of bandwidth kBandwidthHz): each block's stamp is the loop's prediction,
// the difference between an observation of the block's time and that prediction corrects the
// next prediction a little and the estimated duration of a frame a little less. A steady device
// therefore sees stamps that advance smoothly with its samples at its true rate, never a step,
// and a jitter of a few ms in the observations moves them by tens of µs.
//
// What counts as an observation: a block's measured time (arrival less latency) when that
// measurement is plausible (a latency between kMinLatencyNs and kMaxLatencyNs) and steady
// (kSteadyBlocks blocks in a row whose measured times advanced with their samples within
// kSteadyStepNs). Until there is one the clock is provisional: it starts from the arrival time
// less the block's duration and follows the arrivals. The clock starts afresh (a step, on
// purpose) at the first steady measurement after a provisional start, at a steady measurement
// more than kRetimeNs away from it (another device, a server that restarted), at observations
// more than kJumpNs away on one side for kSteadyBlocks blocks in a row (samples lost while the
// reader was held up), and when arrivals fall more than kDiscontinuityNs behind it; the rate it
// measured is kept.
//
// A microphone cannot hand over a sample before it has captured it, so for an input
// (Source::input) the time a block has fully arrived, less its length, is a bound its capture
// time cannot pass. The clock keeps the earliest such bound of every 100 ms of samples over the
// last kBoundWindowBuckets of them; that bound is the input's observation when it has no steady
// measurement, a measurement later than it is held to it, and no stamp is later than it: a
// reported latency that comes out too small or wanders (the bench's virtual microphones report
// one that wanders by 20 ms over tens of seconds while their samples arrive like clockwork) is
// held to what the arrivals allow. The earliest arrival in a window is taken because arrivals are
// only ever late (the reading thread was busy or the server passed on several blocks at once). A
// monitor is the opposite case (Source::monitor): its sink hands it the sound before playing it,
// so its blocks arrive ahead of their time and no bound applies.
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
  // Observations this far from the clock for kSteadyBlocks blocks in a row, all on one side, are
  // a jump (samples lost while the reading thread was held up, or a source that restarted), not
  // drift or jitter: the clock starts afresh there rather than gliding over it for seconds.
  static constexpr int64_t kJumpNs = 10'000'000;
  static constexpr int64_t kDiscontinuityNs = 1'000'000'000;
  static constexpr int kBoundWindowBuckets = 20;  // of 100 ms each
  // The loop's bandwidth: low enough that a few ms of jitter in the observations leave the stamps
  // alone, high enough that the rate is found within seconds (a 100 ppm difference moves the
  // stamps by at most a fraction of a ms meanwhile).
  static constexpr double kBandwidthHz = 0.05;
  // A measured rate further than this from the nominal one is not believed.
  static constexpr double kMaxRateErrorPpm = 2000;

  explicit CaptureClock(Source source = Source::monitor) : source_(source) { clearArrivals(); }

  // The host time (CLOCK_MONOTONIC ns) of the first frame of a block of `frames` frames at
  // `rateHz` that arrived at `arrivalNs`, with the measured time of its first frame when there is
  // one.
  int64_t stamp(int64_t arrivalNs, std::optional<int64_t> measuredNs, int64_t frames, int rateHz);

  // The duration of one frame as the clock has measured it against the host clock, in ns (the
  // nominal 1e9 / rate before the first block of a rate).
  double frameDurationNs() const { return nsPerFrame_; }

 private:
  int64_t framesToNs(int64_t frames) const;
  void clearArrivals();
  // Adds an input block's arrival to the window; returns the latest time the block's first frame
  // can have been captured, by the earliest arrival in the window.
  int64_t latestCaptureTime(int64_t arrivalNs, int64_t frames);
  // Starts the clock at this block's time.
  void restart(int64_t firstFrameNs, bool provisional);

  Source source_;

  int rateHz_ = 0;
  double nominalNsPerFrame_ = 0;
  // The loop: the predicted host time of the next block's first frame (whole ns and a fraction)
  // and the measured duration of a frame.
  std::optional<int64_t> nextNs_;
  double nextFractionNs_ = 0;
  double nsPerFrame_ = 0;
  bool provisional_ = false;  // no steady measurement since the clock started
  int jumpBlocks_ = 0;         // observations in a row beyond kJumpNs; negative: early ones
  // Steadiness of the measurements: frames counted since the rate was set, and the last
  // measurement with the count at its block.
  int64_t frameCount_ = 0;
  std::optional<int64_t> lastMeasuredNs_;
  int64_t lastMeasuredFrame_ = 0;
  int steadyBlocks_ = 0;
  // Inputs: frames counted since the clock last lost samples, and per 100 ms of them (bucket
  // number = frame / (rate / 10)) the earliest time of that count's frame 0 their arrivals allow.
  // A ring; a slot whose bucket number lies outside the window is not used.
  int64_t totalFrames_ = 0;
  std::array<int64_t, kBoundWindowBuckets> boundNs_{};
  std::array<int64_t, kBoundWindowBuckets> boundBucket_{};
};

}  // namespace orbelline
