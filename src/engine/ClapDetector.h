#pragma once
// The two halves of a clap: SoundClapDetector finds the sharp onset of a clap in the microphone's
// sound, PictureClapDetector the moment the hands meet in the camera picture, seen as the abrupt
// stop of a quick approach in the frame-difference energy. Both take host-clock times and give
// host-clock times (seconds), so a clap heard and a clap seen can be paired directly (ClapSync.h).
//
// Pure and single-threaded: each detector is fed by one thread at a time. After construction
// neither allocates, so they can run on the audio thread and the engine queue.
//
// Why the picture's clap is the stop, found with the energy of the frames around it (the methods
// compared on synthetic claps in bench/ClapDetector_bench.cpp, figures in docs/sync.md):
// - The peak of the motion energy comes while the hands are still closing, one to two frames
//   before they meet, and by how much depends on how they accelerate; a bounce adds a second peak.
// - The first quiet frame after the approach is never early, but late by anything from zero to a
//   frame and a half, depending on where in the frame interval the hands met.
// - The stop with its frame fraction: the frame in which the hands meet moves them only for the
//   part of its interval before they met, so its energy against the full-speed frame before it is
//   that fraction. This places the meeting inside the frame interval, unbiased, to a few ms on
//   claps that accelerate, decelerate or bounce, at any phase against the camera's frames.
// The energy is the mean over a 64 x 36 grid of cell means of the luma change beyond a noise
// step, so sensor noise and a slowly changing scene give nothing and motion counts by the area it
// sweeps. A stop counts only when the frame before it moved at nearly the burst's full speed, so
// hands that part and slow down to rest are not taken for a clap.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace orbelline {

class SoundClapDetector {
 public:
  // Onsets closer than this to the previous one are the same clap (its ringing, an echo).
  static constexpr double kRefractorySeconds = 0.3;
  // A clap must reach this magnitude and stand this far above the background's mean magnitude.
  static constexpr float kMinimumPeak = 0.05f;
  static constexpr float kAboveBackground = 10.0f;

  // samples: `frames` values of each of `channels` planar channels (channel c at
  // channels[c]); startSeconds: host time of the first frame; rate in Hz. Writes the host times
  // of the onsets found into onsets (at most `capacity`) and returns how many.
  int feed(const float* const* channels, int channelCount, int64_t frames, double startSeconds,
           double rate, double* onsets, int capacity);

 private:
  double background_ = 0;        // slow mean magnitude
  double lastOnset_ = -1e9;      // seconds
  bool primed_ = false;          // the background has seen a block
};

class PictureClapDetector {
 public:
  static constexpr int kGridWidth = 64;
  static constexpr int kGridHeight = 36;
  // A cell's mean luma must change by more than this to count as motion (sensor noise).
  static constexpr double kCellNoise = 2.0;
  // The approach must move at least this much energy per frame (luma steps per cell) and stand
  // this many times above the background motion.
  static constexpr double kMinimumSpeed = 0.6;
  static constexpr double kAboveBackground = 3.0;
  // A stop: the motion falls to this share of the approach's speed.
  static constexpr double kStopShare = 0.35;
  // The frame before the meeting frame moved at least this share of the burst's fastest frame.
  static constexpr double kFullSpeedShare = 0.7;
  static constexpr double kRefractorySeconds = 0.3;

  enum class Method {
    stop,          // the stop with its frame fraction (the one used)
    firstQuiet,    // the first quiet frame after the approach
    peak,          // the fastest frame of the approach
  };

  explicit PictureClapDetector(Method method = Method::stop) : method_(method) {}

  // One camera frame: its luma plane (`step` bytes between neighbouring pixels: 1 for planar
  // formats, 2 for YUYV) and the host time it shows. Returns the host time of a clap whose end
  // this frame made visible.
  std::optional<double> feed(const uint8_t* luma, int width, int height, int stride, int step,
                             double seconds);

  // The last frame's motion energy (diagnostics, tests).
  double lastEnergy() const { return energy_[0]; }

 private:
  static constexpr int kCells = kGridWidth * kGridHeight;
  static constexpr int kHistory = 8;

  std::optional<double> judge();

  const Method method_;
  std::array<float, kCells> cells_{};
  std::array<float, kCells> previousCells_{};
  bool havePrevious_ = false;
  // energy_[0] is the newest frame's (the change from the frame before), times_[0] its time.
  std::array<double, kHistory> energy_{};
  std::array<double, kHistory> times_{};
  int frames_ = 0;                // energies held, up to kHistory
  double background_ = 0;         // slow mean energy of the frames that are not a burst
  double burstPeak_ = 0;          // fastest frame since the motion last rested
  double peakTime_ = 0;
  double lastClap_ = -1e9;
  double interval_ = 0;           // the usual time between frames, seconds
};

}  // namespace orbelline
