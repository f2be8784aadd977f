/*
 * Turns captured sound buffers into gained, limited and re-stamped copies while leaving the input
 * as it was. gainedCopy allocates a PcmBuffer, copies the samples in, runs applyGain and then the
 * limiter over them in place, and has makeAudioSampleBuffer copy the result into a shared sample
 * buffer. The limiter carries its delay line and gain from one call to the next, so consecutive
 * buffers of a stream must go through the same limiter in order. Unsuitable input is reported by
 * an empty result.
 */
#include "sound/AudioBuffers.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "sound/Limiter.h"
#include "sound/VectorOps.h"

namespace orbelline {

namespace {

// The integer timescale of a rate (truncated), or 0 when the rate does not make a valid one.
int32_t timescaleOf(double sampleRate) {
  // Written as a negation so that NaN, which fails the comparison, also gives 0; the upper bound
  // of 2^31 keeps the cast below in range. A rate of 44100.5 gives 44100.
  if (!(sampleRate >= 1.0) || sampleRate >= 2147483648.0) return 0;
  return static_cast<int32_t>(sampleRate);
}

// Two levels here against three on success: a caller must check the buffer or the size before it
// reads the limiter gain.
GainedCopy failed() { return {nullptr, {0.0f, 0.0f}}; }

}  // namespace

std::optional<PcmBuffer> PcmBuffer::make(const AudioFormat& format, int64_t frameCapacity) {
  if (format.channels < 1 || frameCapacity < 0) return std::nullopt;
  PcmBuffer pcm;
  pcm.format_ = format;
  pcm.frameCapacity_ = frameCapacity;
  const size_t perFrame = pcm.bytesPerFrameInBuffer();
  // Dividing the limit keeps the check itself from overflowing, so bytesPerBuffer() can then
  // multiply without wrapping.
  if (static_cast<uint64_t>(frameCapacity) > std::numeric_limits<size_t>::max() / perFrame)
    return std::nullopt;
  try {
    pcm.buffers_.resize(static_cast<size_t>(format.bufferCount()));
    for (auto& buffer : pcm.buffers_) buffer.assign(pcm.bytesPerBuffer(), 0);
    if (format.type == SampleType::float32) {
      // Pointers are taken only once each buffer has its final size, as a later resize could move
      // the samples.
      for (auto& buffer : pcm.buffers_)
        pcm.floatPointers_.push_back(reinterpret_cast<float*>(buffer.data()));
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  return pcm;
}

bool PcmBuffer::setFrameLength(int64_t frames) {
  if (frames < 0 || frames > frameCapacity_) return false;
  frameLength_ = frames;
  return true;
}

GainPeaks applyGain(float from, float to, float* const* channels, int channelCount, int64_t count) {
  // A count of 0 divides by 1, which avoids an infinite or NaN step.
  const float step = (to - from) / static_cast<float>(count == 0 ? 1 : count);
  GainPeaks result;
  for (int c = 0; c < channelCount; ++c) {
    float* const samples = channels[c];
    if (from != to) {
      rampMultiply(samples, count, from, step);
    } else if (from != 1.0f) {
      scale(samples, count, from);
    }
    // Only the first two peaks are returned, so the others are not measured.
    if (result.count < 2) result.peaks[static_cast<size_t>(result.count++)] = maxMagnitude(samples, count);
  }
  if (result.count == 1) {
    result.peaks[1] = result.peaks[0];
    result.count = 2;
  }
  return result;
}

GainedCopy gainedCopy(const AudioSampleBuffer& input, float from, float to, Limiter& limiter) {
  if (!input.format) return failed();
  const AudioFormat& format = *input.format;
  if (format.type != SampleType::float32 || format.channels < 1) return failed();
  const int64_t frames = input.frames;
  if (frames <= 0 || frames > std::numeric_limits<int32_t>::max()) return failed();

  auto pcm = PcmBuffer::make(format, frames);
  if (!pcm) return failed();
  // Cannot fail, as frames is exactly the capacity.
  pcm->setFrameLength(frames);

  // Copy the samples; an input whose buffers do not hold `frames` frames cannot be copied.
  const size_t bytes = pcm->bytesPerBuffer();
  if (input.data.size() != static_cast<size_t>(pcm->bufferCount())) return failed();
  for (int i = 0; i < pcm->bufferCount(); ++i) {
    const auto& source = input.data[static_cast<size_t>(i)];
    // A longer source is accepted; only its leading bytes are copied.
    if (source.size() < bytes) return failed();
    std::memcpy(pcm->bufferData(i), source.data(), bytes);
  }
  float* const* channels = pcm->floatChannelData();
  if (channels == nullptr) return failed();

  // The limiter delays by lookahead frames: stamping the copy that much earlier gives its samples
  // the time at which they were captured.
  const MediaTime pts =
      input.presentationTime - MediaTime(limiter.lookahead(), timescaleOf(format.sampleRate));

  if (format.interleaved) {
    float* const samples = channels[0];
    // Four stereo frames make 8 values, so a ramp from 0 to 1 steps by 0.125: frame 0 gets gain 0
    // on the left and 0.125 on the right.
    const int64_t values = frames * format.channels;
    // The ramp advances per interleaved value, not per frame.
    applyGain(from, to, channels, 1, values);
    if (format.channels >= 2) {
      limiter.process(samples, samples + 1, frames, format.channels);
    } else {
      // The limiter reads both inputs before it writes either output, so one channel can stand for
      // both sides: the second write repeats the first.
      limiter.process(samples, samples, frames, 1);
    }
    // Taken over all channels together, so both sides report the same peak.
    const float peak = maxMagnitude(samples, values);
    return {makeAudioSampleBuffer(*pcm, pts), {peak, peak, limiter.lowestGain()}};
  }

  applyGain(from, to, channels, format.channels, frames);
  float* const left = channels[0];
  float* const right = format.channels >= 2 ? channels[1] : channels[0];
  limiter.process(left, right, frames, 1);
  auto out = makeAudioSampleBuffer(*pcm, pts);
  const float peakLeft = maxMagnitude(left, frames);
  const float peakRight = right == left ? peakLeft : maxMagnitude(right, frames);
  return {std::move(out), {peakLeft, peakRight, limiter.lowestGain()}};
}

AudioSampleBufferRef makeAudioSampleBuffer(const PcmBuffer& pcm, MediaTime pts) {
  const int32_t timescale = timescaleOf(pcm.format().sampleRate);
  const int64_t frames = pcm.frameLength();
  if (timescale == 0 || frames == 0) return nullptr;
  try {
    auto buffer = std::make_shared<AudioSampleBuffer>();
    buffer->format = pcm.format();
    buffer->frames = frames;
    buffer->presentationTime = pts;
    buffer->frameDuration = MediaTime(1, timescale);
    buffer->decodeTime = MediaTime::invalid();
    // Sized by the valid length, not the capacity, so unused room at the end of each buffer is
    // left out.
    const size_t bytes = pcm.bytesPerFrameInBuffer() * static_cast<size_t>(frames);
    buffer->data.resize(static_cast<size_t>(pcm.bufferCount()));
    for (int i = 0; i < pcm.bufferCount(); ++i) {
      const uint8_t* source = pcm.bufferData(i);
      buffer->data[static_cast<size_t>(i)].assign(source, source + bytes);
    }
    return buffer;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

AudioSampleBufferRef retimed(const AudioSampleBufferRef& input, MediaTime offset) {
  if (!input || !offset.isValid() || offset == MediaTime::zero()) return input;
  if (!input->presentationTime.isValid()) return input;
  try {
    // The input is shared and const, so the shift goes into a full copy, samples included, and
    // other holders keep the old time.
    auto copy = std::make_shared<AudioSampleBuffer>(*input);
    copy->presentationTime = input->presentationTime + offset;
    return copy;
  } catch (const std::bad_alloc&) {
    return input;
  }
}

}  // namespace orbelline
