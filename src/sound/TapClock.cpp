/*
 * Turns sample counts into block start times: an anchor plus the duration of the frames delivered
 * before the block. A call first judges the measurement, then keeps, shifts or drops the anchor; a
 * dropped one is retaken from the same block. Calls must come in arrival order, since each builds
 * on the last.
 */
#include "sound/TapClock.h"

#include <algorithm>
#include <cstdlib>

namespace orbelline {

int64_t TapClock::framesToNs(int64_t frames) const {
  return frames * 1'000'000'000 / rateHz_;
}

int64_t TapClock::stamp(int64_t arrivalNs, std::optional<int64_t> measuredNs, int64_t frames,
                        int rateHz) {
  if (rateHz <= 0) return measuredNs.value_or(arrivalNs);
  if (rateHz != rateHz_) {  // a new format starts a new clock
    rateHz_ = rateHz;
    anchorNs_.reset();
    lastMeasuredNs_.reset();
    steadyBlocks_ = 0;
  }
  if (measuredNs) {
    const int64_t latencyNs = arrivalNs - *measuredNs;
    // A rejected measurement counts as none from here on, so it also breaks the steady run.
    if (latencyNs > kMaxLatencyNs || latencyNs < kMinLatencyNs) measuredNs.reset();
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
      // The anchor this measurement implies. A steady run cannot reach kSteadyBlocks before the
      // ring has refilled since the last restart, so the median reads no stale slot.
      recentAnchorsNs_[static_cast<size_t>(recentCount_ % kSteadyBlocks)] =
          *measuredNs - framesToNs(delivered_);
      ++recentCount_;
    }
    const bool lost = arrivalNs - framesToNs(frames) - clockNs > kDiscontinuityNs;
    const bool steady = measuredNs && steadyBlocks_ >= kSteadyBlocks;
    if (lost || (steady && (provisional_ || std::llabs(*measuredNs - clockNs) > kRetimeNs))) {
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
    // Taken before this block's frames are added, so the next step compares block starts: 480
    // frames at 48000 Hz should advance 10 ms.
    lastMeasuredFrame_ = delivered_;
  } else {
    lastMeasuredNs_.reset();
  }
  const int64_t stampNs = *anchorNs_ + framesToNs(delivered_);
  delivered_ += frames;
  return stampNs;
}

}  // namespace orbelline
