#pragma once
// What the engine needs of the system sound: a source that, once made, hands 2-channel planar
// float buffers stamped with host time to a sink until it is destroyed. The PulseAudio monitor tap
// (SystemAudioTap) is the real one; tests use a fake (tests/fakes/FakeSystemAudio.h).
#include <functional>
#include <memory>

#include "sound/AudioSampleBuffer.h"

namespace orbelline {

class SystemAudioSource {
 public:
  // Called on the source's own queue, one buffer at a time.
  using Sink = std::function<void(AudioSampleBufferRef)>;
  virtual ~SystemAudioSource() = default;
  // Stops delivering and waits for a sink call in progress; no sink call starts after it returns.
  // Safe to run twice.
  virtual void destroy() = 0;
};

// Makes and starts a source that delivers to sink at once; throws LiveError with the source's
// text when it cannot (see SystemAudioTap).
using SystemAudioFactory = std::function<std::shared_ptr<SystemAudioSource>(SystemAudioSource::Sink)>;

class SoundInputs;

// Taps on the default output's monitor of the given sound server (SystemAudioTap).
SystemAudioFactory systemAudioTaps(std::shared_ptr<SoundInputs> inputs);

}  // namespace orbelline
