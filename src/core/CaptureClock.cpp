#include "core/CaptureClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace orbelline {

namespace {
constexpr int64_t kNoBucket = std::numeric_limits<int64_t>::min() / 2;
// A block so long that one step of the loop would overshoot is taken as this many seconds.
constexpr double kLongestStepSeconds = 1.0;
}  // namespace

int64_t CaptureClock::framesToNs(int64_t frames) const {
  // In two parts, so that a count of frames from a capture left running for days cannot overflow.
  return frames / rateHz_ * 1'000'000'000 + frames % rateHz_ * 1'000'000'000 / rateHz_;
}

void CaptureClock::clearArrivals() {
  totalFrames_ = 0;
  boundBucket_.fill(kNoBucket);
}

int64_t CaptureClock::latestCaptureTime(int64_t arrivalNs, int64_t frames) {
  // Kept as the time of frame 0 of the arrivals' count, which every block moves on from.
  const int64_t bound = arrivalNs - framesToNs(totalFrames_ + frames);
  const int64_t bucket = totalFrames_ / std::max(1, rateHz_ / 10);
  const auto slot = static_cast<size_t>(bucket % kBoundWindowBuckets);
  if (boundBucket_[slot] != bucket) {
    boundBucket_[slot] = bucket;
    boundNs_[slot] = bound;
  } else {
    boundNs_[slot] = std::min(boundNs_[slot], bound);
  }
  int64_t earliest = bound;
  for (size_t i = 0; i < boundBucket_.size(); ++i) {
    if (boundBucket_[i] > bucket - kBoundWindowBuckets) earliest = std::min(earliest, boundNs_[i]);
  }
  return earliest + framesToNs(totalFrames_);
}

void CaptureClock::restart(int64_t firstFrameNs, bool provisional) {
  nextNs_ = firstFrameNs;
  nextFractionNs_ = 0;
  provisional_ = provisional;
  jumpBlocks_ = 0;
}

int64_t CaptureClock::stamp(int64_t arrivalNs, std::optional<int64_t> measuredNs, int64_t frames,
                            int rateHz) {
  if (rateHz <= 0 || frames <= 0) return measuredNs.value_or(arrivalNs);
  if (rateHz != rateHz_) {  // a new format starts a new clock
    rateHz_ = rateHz;
    nominalNsPerFrame_ = 1e9 / rateHz;
    nsPerFrame_ = nominalNsPerFrame_;
    nextNs_.reset();
    lastMeasuredNs_.reset();
    steadyBlocks_ = 0;
    frameCount_ = 0;
    clearArrivals();
  }
  if (measuredNs) {
    const int64_t latencyNs = arrivalNs - *measuredNs;
    if (latencyNs > kMaxLatencyNs || latencyNs < kMinLatencyNs) measuredNs.reset();
  }
  const auto durationNs = static_cast<int64_t>(std::llround(static_cast<double>(frames) * nsPerFrame_));
  // Arrivals falling far behind the clock: samples were lost, and neither the clock nor the
  // arrivals seen so far tell anything about the samples from here on.
  if (nextNs_ && arrivalNs - durationNs - *nextNs_ > kDiscontinuityNs) {
    nextNs_.reset();
    clearArrivals();
  }
  std::optional<int64_t> latestNs;
  if (source_ == Source::input) {
    latestNs = latestCaptureTime(arrivalNs, frames);
    if (measuredNs) measuredNs = std::min(*measuredNs, *latestNs);
  }

  // Steadiness: the measurement advanced with the samples since the last one.
  if (measuredNs && lastMeasuredNs_) {
    const int64_t step = (*measuredNs - *lastMeasuredNs_) - framesToNs(frameCount_ - lastMeasuredFrame_);
    steadyBlocks_ = std::llabs(step) <= kSteadyStepNs ? steadyBlocks_ + 1 : 0;
  } else {
    steadyBlocks_ = 0;
  }
  if (measuredNs) {
    lastMeasuredNs_ = measuredNs;
    lastMeasuredFrame_ = frameCount_;
  } else {
    lastMeasuredNs_.reset();
  }
  const bool steady = measuredNs && steadyBlocks_ >= kSteadyBlocks;

  std::optional<int64_t> observedNs;
  if (!nextNs_) {
    restart(measuredNs ? *measuredNs : arrivalNs - durationNs, !measuredNs);
  } else if (steady && (provisional_ || std::llabs(*measuredNs - *nextNs_) > kRetimeNs)) {
    restart(*measuredNs, false);
  } else if (steady) {
    observedNs = measuredNs;
  } else if (provisional_) {
    observedNs = latestNs ? *latestNs : arrivalNs - durationNs;
  } else if (latestNs && *nextNs_ > *latestNs) {
    observedNs = latestNs;  // no steady measurement, and the clock ran past the arrivals
  }

  // A jump: observations on one side of the clock, far beyond its jitter, block after block.
  if (observedNs) {
    const int64_t differenceNs = *observedNs - *nextNs_;
    if (differenceNs > kJumpNs) {
      jumpBlocks_ = std::max(jumpBlocks_, 0) + 1;
    } else if (differenceNs < -kJumpNs) {
      jumpBlocks_ = std::min(jumpBlocks_, 0) - 1;
    } else {
      jumpBlocks_ = 0;
    }
    if (std::abs(jumpBlocks_) >= kSteadyBlocks) restart(*observedNs, provisional_);
    // The loop learns from what lies within its reach only: an outlier or a jump would pull the
    // measured rate far off.
    if (jumpBlocks_ != 0 || std::llabs(differenceNs) > kJumpNs) observedNs.reset();
  }

  // The loop (a second-order delay-locked loop, critically damped): the error moves the next
  // prediction by b of itself and the frame duration by c of itself per frame of this block.
  const int64_t predictedNs = *nextNs_;
  double advanceNs = nextFractionNs_ + static_cast<double>(frames) * nsPerFrame_;
  if (observedNs) {
    const double errorNs = static_cast<double>(*observedNs - predictedNs) - nextFractionNs_;
    const double blockSeconds =
        std::min(kLongestStepSeconds, static_cast<double>(frames) * nsPerFrame_ * 1e-9);
    const double omega = 2 * std::numbers::pi * kBandwidthHz * blockSeconds;
    advanceNs += std::numbers::sqrt2 * omega * errorNs;
    const double limit = nominalNsPerFrame_ * kMaxRateErrorPpm * 1e-6;
    nsPerFrame_ = std::clamp(nsPerFrame_ + omega * omega * errorNs / static_cast<double>(frames),
                             nominalNsPerFrame_ - limit, nominalNsPerFrame_ + limit);
  }
  const double whole = std::floor(advanceNs);
  nextNs_ = predictedNs + static_cast<int64_t>(whole);
  nextFractionNs_ = advanceNs - whole;
  // An input's arrivals allow no later stamp. The loop itself follows its observations, which
  // never lie beyond that bound, so this holds the stamps only while the loop catches up with a
  // bound that moved earlier (the first blocks of a stream that began with a late one).
  const int64_t stampNs = latestNs ? std::min(predictedNs, *latestNs) : predictedNs;
  frameCount_ += frames;
  totalFrames_ += frames;
  return stampNs;
}

}  // namespace orbelline
