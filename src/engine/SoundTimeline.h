#pragma once
// Places the sound buffers of one track on the movie's time line, in frames of the track's rate
// counted from the session start. Buffers keep their presentation times:
//  - samples before the session start are cut, also the leading part of a buffer that straddles it;
//  - the first buffer lands exactly at its time (a later first buffer is preceded by silence);
//  - after that, a buffer whose time lies within kToleranceSeconds of where the previous one ended
//    is written right after it, so stamp jitter never adds or drops a sample;
//  - a gap larger than the tolerance is filled with silence, an overlap larger than it is trimmed
//    from the buffer's start, so a source that restarts (a microphone that comes back) lands at its
//    true time again;
//  - once an end is set, samples at or after it are cut.
// A source whose sample rate differs from the host clock's (every real device does, by tens of
// ppm) has stamps that walk away from where its samples land. Rather than let that grow to the
// tolerance and cut or pad a step, the writer stretches or squeezes buffers by a frame or so
// (resampling, inaudible) as correctionFrames asks, which holds the samples within kDeadBandSeconds
// of their stamps. Not thread-safe: one track's sound queue owns it.
#include <cstdint>
#include <optional>

#include "core/MediaTime.h"

namespace orbelline {

class SoundTimeline {
 public:
  // 20 ms: larger than the time-stamp jitter of PulseAudio blocks (a few ms) and smaller than
  // what an ear notices as a lip-sync error.
  static constexpr double kToleranceSeconds = 0.020;
  // Within this the samples are left where they land (stamps jitter by tens of µs).
  static constexpr double kDeadBandSeconds = 0.001;
  // The most a buffer is stretched or squeezed: 0.1 %, far below what an ear hears as a change of
  // pitch, and ten times the largest drift of a real device.
  static constexpr double kMaxCorrection = 0.001;
  static constexpr double kSmoothingSeconds = 1.0;

  struct Placement {
    int64_t silenceFrames = 0;  // silent frames to write first
    int64_t skipFrames = 0;     // leading frames of the buffer left out
    int64_t takeFrames = 0;     // frames of the buffer written after the skipped ones
  };

  SoundTimeline(int rate, MediaTime sessionStart);

  // Where the buffer of `frames` frames stamped at pts goes; advances the time line.
  Placement place(MediaTime pts, int64_t frames);
  // How many frames to add (positive) or drop (negative) by resampling a buffer of `frames`
  // frames stamped at pts, before placing it, so that the samples follow their stamps. Asked once
  // per buffer: it follows the mean offset of the stamps from where their samples land over about
  // kSmoothingSeconds (from 0: a first buffer, a fill or a trim lands at its time), so that stamp
  // jitter asks for nothing. Zero before the first buffer, while
  // that mean lies within the dead band and when this buffer lies beyond the tolerance (place
  // fills or trims there); otherwise the mean's distance from the dead band's edge, at most
  // kMaxCorrection of the frames seen (a credit that grows with every buffer, so that short
  // buffers are corrected too, now and then) and never more than 1 % of this buffer (a resampler
  // asked to stretch a few frames by one would divide by zero).
  int64_t correctionFrames(MediaTime pts, int64_t frames);
  // Samples at or after end are cut from now on.
  void setEnd(MediaTime end);

  int rate() const { return rate_; }
  int64_t toleranceFrames() const { return toleranceFrames_; }
  // Frames placed so far (silence and samples), i.e. the track position of the next sample.
  int64_t writtenFrames() const { return written_; }
  std::optional<int64_t> endFrame() const { return endFrame_; }
  // The track position of a time, rounded to the nearest frame.
  int64_t frameAt(MediaTime time) const;

 private:
  const int rate_;
  const MediaTime sessionStart_;
  const int64_t toleranceFrames_;
  const int64_t deadBandFrames_;
  bool started_ = false;
  int64_t written_ = 0;
  std::optional<int64_t> endFrame_;
  // Stamps less where their samples land, smoothed; 0 where a buffer landed at its time.
  double meanOffsetFrames_ = 0;
  // How many frames may still be corrected: 0.1 % of the frames seen, kept up to kMaxCreditFrames
  // (or one buffer's allowance, when larger).
  double creditFrames_ = 0;
  static constexpr double kMaxCreditFrames = 2;
};

}  // namespace orbelline
