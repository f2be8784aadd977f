#include "engine/ClapDetector.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orbelline {
namespace {

// The background's mean magnitude follows over about 50 ms.
constexpr double kSoundBackgroundSeconds = 0.05;
// Every fourth pixel of every fourth row feeds the cell means.
constexpr int kSampleStep = 4;
// How fast the picture's background motion follows the quiet frames.
constexpr double kMotionBackgroundRate = 0.1;
// A frame that moves below this share of the motion expected from the frames before it is the
// frame in which the motion ended.
constexpr double kCutShort = 0.85;
// The last full-speed frame before the meeting moves at least this share of the one before it
// (hands that brake into a clap lose a few percent a frame; hands that come to rest far more).
constexpr double kSteadyShare = 0.8;
// The frame after a meeting frame moves at most this share of the approach's speed.
constexpr double kAfterShare = 0.3;

}  // namespace

int SoundClapDetector::feed(const float* const* channels, int channelCount, int64_t frames,
                            double startSeconds, double rate, double* onsets, int capacity) {
  if (!channels || channelCount <= 0 || frames <= 0 || rate <= 0) return 0;
  const double follow = 1.0 / (rate * kSoundBackgroundSeconds);
  int found = 0;
  for (int64_t i = 0; i < frames; ++i) {
    float magnitude = 0;
    for (int c = 0; c < channelCount; ++c)
      magnitude = std::max(magnitude, std::fabs(channels[c][i]));
    const double now = startSeconds + static_cast<double>(i) / rate;
    const double threshold = std::max<double>(kMinimumPeak, kAboveBackground * background_);
    if (primed_ && magnitude > threshold && now - lastOnset_ >= kRefractorySeconds) {
      lastOnset_ = now;
      if (found < capacity) onsets[found++] = now;
    }
    background_ += follow * (magnitude - background_);
  }
  primed_ = true;
  return found;
}

std::optional<double> PictureClapDetector::feed(const uint8_t* luma, int width, int height,
                                                int stride, int step, double seconds) {
  if (!luma || width < kGridWidth || height < kGridHeight || step < 1) return std::nullopt;
  std::array<uint32_t, kCells> sums{};
  std::array<uint32_t, kCells> counts{};
  for (int y = kSampleStep / 2; y < height; y += kSampleStep) {
    const uint8_t* row = luma + static_cast<ptrdiff_t>(y) * stride;
    const int cellRow = y * kGridHeight / height * kGridWidth;
    for (int x = kSampleStep / 2; x < width; x += kSampleStep) {
      const int cell = cellRow + x * kGridWidth / width;
      sums[static_cast<size_t>(cell)] += row[static_cast<ptrdiff_t>(x) * step];
      counts[static_cast<size_t>(cell)] += 1;
    }
  }
  previousCells_ = cells_;
  double energy = 0;
  for (size_t i = 0; i < cells_.size(); ++i) {
    cells_[i] = counts[i] ? static_cast<float>(sums[i]) / static_cast<float>(counts[i]) : 0.0f;
    if (havePrevious_)
      energy += std::max(0.0, std::fabs(static_cast<double>(cells_[i] - previousCells_[i])) - kCellNoise);
  }
  energy /= static_cast<double>(kCells);
  const bool first = !havePrevious_;
  havePrevious_ = true;
  if (first) return std::nullopt;

  // A frame that comes after a gap (a skipped slot, a dropped camera frame) carries the motion of
  // more than one interval: its energy counts per usual interval, so a gap is no stop and no burst.
  const double dt = seconds - times_[0];
  if (frames_ > 0 && dt > 0) {
    if (interval_ <= 0) interval_ = dt;
    else if (dt < 1.5 * interval_) interval_ += 0.1 * (dt - interval_);
    if (dt > 1.5 * interval_) energy *= interval_ / dt;
  }
  for (int i = kHistory - 1; i > 0; --i) {
    energy_[static_cast<size_t>(i)] = energy_[static_cast<size_t>(i - 1)];
    times_[static_cast<size_t>(i)] = times_[static_cast<size_t>(i - 1)];
  }
  energy_[0] = energy;
  times_[0] = seconds;
  frames_ = std::min(frames_ + 1, kHistory);
  return judge();
}

std::optional<double> PictureClapDetector::judge() {
  const double background = background_;
  auto speed = [&](int i) { return std::max(0.0, energy_[static_cast<size_t>(i)] - background); };
  auto time = [&](int i) { return times_[static_cast<size_t>(i)]; };
  // The speed frame i would have had if the motion had gone on as in the frame before it (an
  // extrapolation over two frames follows the energy's own noise more than the hands).
  auto expected = [&](int i) { return speed(i + 1); };

  const double now = speed(0);
  if (now > burstPeak_) {
    burstPeak_ = now;
    peakTime_ = time(0);
  }
  // The background follows frames that are not part of a burst.
  const double e = energy_[0];
  if (e < kAboveBackground * background + 0.5 * kMinimumSpeed)
    background_ += kMotionBackgroundRate * (e - background_);

  if (burstPeak_ <= 0 || now > kStopShare * burstPeak_) return std::nullopt;
  // The motion has come to rest: this burst is judged once, here.
  const double peak = std::exchange(burstPeak_, 0.0);
  const double peakTime = peakTime_;
  if (frames_ < 5 || time(0) - lastClap_ < kRefractorySeconds) return std::nullopt;
  if (peak < std::max(kMinimumSpeed, kAboveBackground * background)) return std::nullopt;
  const double full = kFullSpeedShare * peak;

  // The meeting frame m (0 = this one, 1 = the one before) ends an approach that ran at nearly
  // full speed, and was not slowing down, for the two frames before it; after the meeting frame
  // the motion is gone at once. Hands that part slow down over several frames instead.
  auto approached = [&](int last) {
    return speed(last) >= full && speed(last + 1) >= full &&
           speed(last) >= kSteadyShare * speed(last + 1);
  };
  int meeting = -1;
  if (approached(2) && speed(1) < kCutShort * expected(1) && speed(0) <= kAfterShare * expected(1))
    meeting = 1;
  else if (approached(2) && speed(1) >= full)
    meeting = 0;
  if (meeting < 0) return std::nullopt;

  double clap = 0;
  switch (method_) {
    case Method::stop: {
      const double fraction = std::clamp(speed(meeting) / expected(meeting), 0.0, 1.0);
      clap = time(meeting + 1) + fraction * (time(meeting) - time(meeting + 1));
      break;
    }
    case Method::firstQuiet: clap = time(0); break;
    case Method::peak: clap = peakTime; break;
  }
  lastClap_ = time(0);
  return clap;
}

}  // namespace orbelline
