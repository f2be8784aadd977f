#pragma once
// A time-stamped buffer of sound frames: format, frame count, one timing entry (presentation time
// of the first frame and the duration of one frame) and the samples it owns. Every capture in the
// system delivers 2-channel 32-bit float with separate channel buffers (planar).
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/MediaTime.h"

namespace orbelline {

enum class SampleType { float32, float64, int16, int32 };

struct AudioFormat {
  double sampleRate = 48000;
  int channels = 2;
  SampleType type = SampleType::float32;
  bool interleaved = false;

  int bytesPerSample() const {
    return type == SampleType::int16 ? 2 : (type == SampleType::float64 ? 8 : 4);
  }
  // Separate buffers: one per channel; interleaved: one holding every channel.
  int bufferCount() const { return interleaved ? 1 : channels; }
  int valuesPerFrameInBuffer() const { return interleaved ? channels : 1; }
  static AudioFormat planarFloat(double rate, int channels) {
    return {rate, channels, SampleType::float32, false};
  }
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

struct AudioSampleBuffer {
  std::optional<AudioFormat> format;  // absent: the buffer has no format description
  int64_t frames = 0;
  MediaTime presentationTime;         // time of the first frame (host time while capturing)
  MediaTime frameDuration;            // 1 / rate, timescale = rate truncated to an integer
  MediaTime decodeTime;               // invalid unless set
  std::vector<std::vector<uint8_t>> data;  // format->bufferCount() buffers

  // A zeroed buffer of the given format and length, stamped at pts.
  static std::shared_ptr<AudioSampleBuffer> make(const AudioFormat& format, int64_t frames,
                                                 MediaTime pts) {
    auto buffer = std::make_shared<AudioSampleBuffer>();
    buffer->format = format;
    buffer->frames = frames;
    buffer->presentationTime = pts;
    buffer->frameDuration = MediaTime(1, static_cast<int32_t>(format.sampleRate));
    buffer->data.resize(static_cast<size_t>(format.bufferCount()));
    const size_t bytes = static_cast<size_t>(frames) *
                         static_cast<size_t>(format.valuesPerFrameInBuffer() * format.bytesPerSample());
    for (auto& plane : buffer->data) plane.assign(bytes, 0);
    return buffer;
  }

  // The float samples of buffer i (a channel, or every channel when interleaved).
  float* floats(int i) { return reinterpret_cast<float*>(data[static_cast<size_t>(i)].data()); }
  const float* floats(int i) const {
    return reinterpret_cast<const float*>(data[static_cast<size_t>(i)].data());
  }
  // Presentation time just after the last frame.
  MediaTime endTime() const {
    return presentationTime + MediaTime(frames, frameDuration.timescale);
  }
};

using AudioSampleBufferRef = std::shared_ptr<const AudioSampleBuffer>;

}  // namespace orbelline
