#include "core/CaptureClock.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace orbelline {

namespace {
constexpr int64_t kNoBucket = std::numeric_limits<int64_t>::min() / 2;
}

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

int64_t CaptureClock::stamp(int64_t arrivalNs, std::optional<int64_t> measuredNs, int64_t frames,
                            int rateHz) {
  if (rateHz <= 0) return measuredNs.value_or(arrivalNs);
  if (rateHz != rateHz_) {  // a new format starts a new clock
    rateHz_ = rateHz;
    anchorNs_.reset();
    lastMeasuredNs_.reset();
    steadyBlocks_ = 0;
    clearArrivals();
  }
  if (measuredNs) {
    const int64_t latencyNs = arrivalNs - *measuredNs;
    if (latencyNs > kMaxLatencyNs || latencyNs < kMinLatencyNs) measuredNs.reset();
  }
  // Arrivals falling far behind the clock: samples were lost, and neither the clock nor the
  // arrivals seen so far tell anything about the samples from here on.
  if (anchorNs_ &&
      arrivalNs - framesToNs(frames) - (*anchorNs_ + framesToNs(delivered_)) > kDiscontinuityNs) {
    anchorNs_.reset();
    clearArrivals();
  }
  std::optional<int64_t> latestNs;
  if (source_ == Source::input) {
    latestNs = latestCaptureTime(arrivalNs, frames);
    if (measuredNs) measuredNs = std::min(*measuredNs, *latestNs);
  }

  if (anchorNs_) {
    // Steadiness: the measurement advanced with the samples since the last one.
    if (measuredNs && lastMeasuredNs_) {
      const int64_t step =
          (*measuredNs - *lastMeasuredNs_) - framesToNs(delivered_ - lastMeasuredFrame_);
      steadyBlocks_ = std::llabs(step) <= kSteadyStepNs ? steadyBlocks_ + 1 : 0;
    } else {
      steadyBlocks_ = 0;
    }
    const int64_t clockNs = *anchorNs_ + framesToNs(delivered_);
    if (measuredNs) {
      recentAnchorsNs_[static_cast<size_t>(recentCount_ % kSteadyBlocks)] =
          *measuredNs - framesToNs(delivered_);
      ++recentCount_;
    }
    const bool steady = measuredNs && steadyBlocks_ >= kSteadyBlocks;
    if (steady && (provisional_ || std::llabs(*measuredNs - clockNs) > kRetimeNs)) {
      anchorNs_.reset();
    } else if (steady) {
      std::array<int64_t, kSteadyBlocks> sorted = recentAnchorsNs_;
      std::sort(sorted.begin(), sorted.end());
      // The median; of an even count the mean of the middle two.
      anchorNs_ = (sorted[(kSteadyBlocks - 1) / 2] + sorted[kSteadyBlocks / 2]) / 2;
    }
  }
  if (!anchorNs_) {
    delivered_ = 0;
    recentCount_ = 0;
    provisional_ = !measuredNs;
    anchorNs_ = measuredNs ? *measuredNs : arrivalNs - framesToNs(frames);
    steadyBlocks_ = 0;
  }
  if (measuredNs) {
    lastMeasuredNs_ = measuredNs;
    lastMeasuredFrame_ = delivered_;
  } else {
    lastMeasuredNs_.reset();
  }
  int64_t stampNs = *anchorNs_ + framesToNs(delivered_);
  if (latestNs && stampNs > *latestNs) {
    *anchorNs_ -= stampNs - *latestNs;
    stampNs = *latestNs;
  }
  delivered_ += frames;
  totalFrames_ += frames;
  return stampNs;
}

}  // namespace orbelline
