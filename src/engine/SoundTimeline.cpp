/*
 * Turns buffer stamps into frame positions and settles, against one running count of frames
 * written, how much silence, skipping and taking a buffer gets. correctionFrames only reads that
 * count and so must be asked before place, which moves it on by what it hands out. After place,
 * the same stamp would be measured against the buffer's own end.
 */
#include "engine/SoundTimeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orbelline {

SoundTimeline::SoundTimeline(int rate, MediaTime sessionStart)
    : rate_(rate),
      sessionStart_(sessionStart),
      toleranceFrames_(std::llround(kToleranceSeconds * rate)),
      deadBandFrames_(std::llround(kDeadBandSeconds * rate)) {}

int64_t SoundTimeline::correctionFrames(MediaTime pts, int64_t frames) {
  if (!started_ || frames <= 0 || !pts.isValid()) return 0;
  const int64_t offset = frameAt(pts) - written_;
  if (std::llabs(offset) > toleranceFrames_) {
    meanOffsetFrames_ = 0;  // place fills or trims: the buffer lands at its time
    return 0;
  }
  const double weight = std::min(1.0, static_cast<double>(frames) / (kSmoothingSeconds * rate_));
  meanOffsetFrames_ += weight * (static_cast<double>(offset) - meanOffsetFrames_);
  const auto mean = static_cast<int64_t>(std::llround(meanOffsetFrames_));
  // At 48000 Hz the dead band is 48 frames, so a mean of 50 leaves 2 to correct, and the credit
  // may spread those over several buffers.
  if (std::llabs(mean) <= deadBandFrames_) return 0;
  const double allowance = static_cast<double>(frames) * kMaxCorrection;
  // A 480-frame buffer earns 0.48, so the third one brings the credit to 1.44 and allows one whole
  // frame.
  creditFrames_ = std::min(std::max(kMaxCreditFrames, allowance), creditFrames_ + allowance);
  // Integer division makes this 0 for buffers under 100 frames; their credit is kept for a longer
  // buffer.
  const int64_t most = std::min(static_cast<int64_t>(creditFrames_), frames / 100);
  if (most <= 0) return 0;
  const int64_t beyond = mean > 0 ? mean - deadBandFrames_ : mean + deadBandFrames_;
  const int64_t correction = std::clamp(beyond, -most, most);
  creditFrames_ -= static_cast<double>(std::llabs(correction));
  // What is corrected now no longer counts as offset.
  meanOffsetFrames_ -= static_cast<double>(correction);
  return correction;
}

int64_t SoundTimeline::frameAt(MediaTime time) const {
  return (time - sessionStart_).convertScale(rate_).value;
}

void SoundTimeline::setEnd(MediaTime end) { endFrame_ = frameAt(end); }

SoundTimeline::Placement SoundTimeline::place(MediaTime pts, int64_t frames) {
  Placement placement;
  if (frames <= 0 || !pts.isValid()) return placement;
  const int64_t position = frameAt(pts);
  const int64_t offset = position - written_;
  if (!started_) {
    if (offset >= 0) {
      placement.silenceFrames = offset;
    } else {
      // A first buffer of 1024 frames stamped 300 before the session start skips 300 and takes
      // 724.
      placement.skipFrames = std::min(-offset, frames);
    }
  } else if (offset > toleranceFrames_) {
    placement.silenceFrames = offset;
  } else if (offset < -toleranceFrames_) {
    placement.skipFrames = std::min(-offset, frames);
  }
  placement.takeFrames = frames - placement.skipFrames;

  if (endFrame_) {
    // The end may already lie behind what is written, hence the floor of 0. Silence claims the
    // room first: with 100 frames left, a gap of 300 becomes 100 and no samples are taken.
    const int64_t room = std::max<int64_t>(0, *endFrame_ - written_);
    placement.silenceFrames = std::min(placement.silenceFrames, room);
    placement.takeFrames = std::min(placement.takeFrames, room - placement.silenceFrames);
  }
  // A buffer wholly before the session start writes nothing and leaves this false, so the next one
  // still lands exactly at its time.
  if (placement.takeFrames > 0 || placement.silenceFrames > 0) started_ = true;
  written_ += placement.silenceFrames + placement.takeFrames;
  return placement;
}

}  // namespace orbelline
