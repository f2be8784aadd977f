#pragma once
// The sound buffer helpers every sound path shares: a PCM block in memory (PcmBuffer), gain and
// gain ramps with peak measurement (applyGain), the gained, limited and re-timed copy of a system
// sound buffer (gainedCopy), wrapping a PCM block into a time-stamped sample buffer for the writer
// (makeAudioSampleBuffer) and shifting a sample buffer's time (retimed).
//
// Thread: all functions are reentrant and run on any thread; gainedCopy uses the limiter it is
// given, which must not be used by another thread at the same time. applyGain allocates nothing
// and may run on a real-time audio thread.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/MediaTime.h"
#include "sound/AudioSampleBuffer.h"

namespace orbelline {

class Limiter;

// A block of PCM frames in memory: its format, room for frameCapacity() frames, the number of
// valid frames (frameLength()) and the samples, owned and zeroed at creation. The samples live in
// format().bufferCount() buffers: one per channel for separate channel buffers, one holding every
// channel for interleaved formats. Move-only; moving keeps the data pointers valid. A plain value
// without a lock: one thread at a time.
class PcmBuffer {
 public:
  // A buffer with frame length 0; none when the format has no channels, the capacity is negative
  // or the memory cannot be had.
  static std::optional<PcmBuffer> make(const AudioFormat& format, int64_t frameCapacity);

  PcmBuffer(PcmBuffer&&) noexcept = default;
  PcmBuffer& operator=(PcmBuffer&&) noexcept = default;
  PcmBuffer(const PcmBuffer&) = delete;
  PcmBuffer& operator=(const PcmBuffer&) = delete;

  const AudioFormat& format() const { return format_; }
  int64_t frameCapacity() const { return frameCapacity_; }
  int64_t frameLength() const { return frameLength_; }
  // False, leaving the length as it was, outside 0 ... frameCapacity().
  bool setFrameLength(int64_t frames);

  // Float samples, one pointer per buffer (per channel, or one for interleaved data); null unless
  // the format is 32-bit float.
  float* const* floatChannelData() { return floatPointers_.empty() ? nullptr : floatPointers_.data(); }
  const float* const* floatChannelData() const {
    return floatPointers_.empty() ? nullptr : floatPointers_.data();
  }
  // The raw buffers, each bytesPerBuffer() long (room for the full capacity).
  int bufferCount() const { return static_cast<int>(buffers_.size()); }
  uint8_t* bufferData(int index) { return buffers_[static_cast<size_t>(index)].data(); }
  const uint8_t* bufferData(int index) const { return buffers_[static_cast<size_t>(index)].data(); }
  size_t bytesPerBuffer() const { return bytesPerFrameInBuffer() * static_cast<size_t>(frameCapacity_); }
  // Bytes one frame takes in one buffer.
  size_t bytesPerFrameInBuffer() const {
    return static_cast<size_t>(format_.valuesPerFrameInBuffer() * format_.bytesPerSample());
  }

 private:
  PcmBuffer() = default;

  AudioFormat format_;
  int64_t frameCapacity_ = 0;
  int64_t frameLength_ = 0;
  std::vector<std::vector<uint8_t>> buffers_;
  std::vector<float*> floatPointers_;
};

// The peaks applyGain measured: none (no channels) or exactly two (a single channel's peak twice).
struct GainPeaks {
  std::array<float, 2> peaks{};
  int count = 0;

  float operator[](int index) const { return peaks[static_cast<size_t>(index)]; }
  int size() const { return count; }
  bool empty() const { return count == 0; }
};

// Applies a gain to `count` samples of each channel, in place: a ramp from `from` towards `to`
// when they differ (sample i gets from + i * (to - from) / count, so the last sample is one step
// short of `to` and the caller passes `to` as the next buffer's `from`), the constant `from`
// otherwise, and nothing at all when both are 1. Returns the largest magnitude after the gain of
// the first two channels ([p, p] for one channel, empty for none).
GainPeaks applyGain(float from, float to, float* const* channels, int channelCount, int64_t count);

// A gained, limited copy of a sound buffer and its levels [left peak, right peak, lowest limiter
// gain]; no buffer and the levels [0, 0] when the input could not be processed.
struct GainedCopy {
  AudioSampleBufferRef buffer;
  std::vector<float> levels;
};

// Copies `input` (32-bit float, separate or interleaved), ramps its gain from `from` to `to`,
// limits its first two channels with `limiter` and stamps the copy `limiter.lookahead()` frames
// earlier than the input, which cancels the limiter's delay. The peaks are measured after
// limiting. The input is not changed.
GainedCopy gainedCopy(const AudioSampleBuffer& input, float from, float to, Limiter& limiter);

// A sample buffer holding a copy of the first frameLength() frames of `pcm`, stamped `pts`, with a
// frame duration of 1 / rate (the rate truncated to an integer timescale) and no decode time.
// None when the buffer is empty, its rate does not make a valid timescale or memory runs out.
AudioSampleBufferRef makeAudioSampleBuffer(const PcmBuffer& pcm, MediaTime pts);

// `input` with its presentation time moved by `offset` (a copy; the duration and decode time stay).
// The input itself for a zero or invalid offset, and for a buffer without a valid presentation time.
AudioSampleBufferRef retimed(const AudioSampleBufferRef& input, MediaTime offset);

}  // namespace orbelline
