#pragma once
// What a microphone capture needs of the platform: an input bound to one device that delivers
// 32-bit float blocks stamped with host time, and a word when the device's configuration may have
// changed. The PulseAudio input (platform/pulse/PulseAudioInput.h) is the real one; tests use a
// fake.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace orbelline {

struct AudioInputDevice;

struct AudioInputFormat {
  double sampleRateHz = 0;
  int channels = 0;
  // The id the bound device has now (a device that was unplugged and came back has a new one);
  // none when the input cannot tell.
  std::optional<uint32_t> deviceId;
};

// One block of input: frames × channels interleaved floats. Channel c of frame i is
// samples[i * channels + c].
struct AudioInputBlock {
  const float* samples = nullptr;
  int channels = 0;
  int64_t frames = 0;
  double sampleRateHz = 0;
  // Host time (CLOCK_MONOTONIC, ns) at which the first frame was captured, when known.
  bool hostTimeValid = false;
  int64_t hostTimeNs = 0;
  // How long one frame lasts on the host clock, as the input has measured the device's rate
  // against it (a device's crystal is off by tens of ppm); 0 when not measured (1 / rate).
  double frameDurationNs = 0;
};

class AudioInputError : public std::runtime_error {
 public:
  enum class Kind {
    unavailable,  // no sound server to record from
    bind,         // the device cannot be opened; status is the platform's code
  };
  AudioInputError(Kind kind, int status, const std::string& what)
      : std::runtime_error(what), kind(kind), status(status) {}
  Kind kind;
  int status;
};

// Threads: bind, start, stop and isRunning are called by the owner on one thread (the main
// thread); the block handler runs on the input's own thread, one block at a time; the
// configuration-change handler may run on any thread and must return quickly.
class AudioInput {
 public:
  using BlockHandler = std::function<void(const AudioInputBlock&)>;
  virtual ~AudioInput() = default;

  // Binds the input to the device and reads the device's current format. Throws AudioInputError.
  virtual AudioInputFormat bind(const AudioInputDevice& device) = 0;
  // Starts delivering blocks of about framesPerBlock frames in the given format. Throws
  // AudioInputError (bind) when the device's stream cannot be created or connected, the
  // platform's error (PlatformError) when it does not start.
  virtual void start(const AudioInputFormat& format, int framesPerBlock, BlockHandler onBlock) = 0;
  // Stops delivering; no block handler call starts after it returns. Safe when stopped.
  virtual void stop() = 0;
  // False once the input has failed or lost its device, and before start.
  virtual bool isRunning() const = 0;
  // Called when the device may have been reconfigured: the input stopped, was moved, or devices
  // came or went.
  virtual void setOnConfigurationChange(std::function<void()> handler) = 0;
};

}  // namespace orbelline
