#pragma once
// Captures the sound the computer plays: a record stream on the monitor of the server's default
// output (sink). Each block is reduced to its front-left and front-right channels, put into a
// 2-channel planar float buffer stamped with the host time of its first frame and handed to the
// sink on the tap's own queue ("orbellinelive.systemtap"). The application itself plays no sound,
// so nothing needs to be excluded.
//
// When the stream stops (the sound server went away or restarted, the output's monitor vanished)
// the tap logs it and opens the default output's monitor again by itself, trying every 250 ms
// until the server answers; the buffers then go on with the time they are captured at, so the gap
// stays a gap.
//
// Threads: construction and destroy() run on the owner's thread (the engine's start and shutdown
// paths). Blocks are converted on the input's own thread (PulseAudio's connection thread); the
// sink runs on queue_, one buffer at a time. After destroy() returns, the sink is not called
// again. input_, monitor_, channels_ and converter_ are written during construction and, after a
// loss, on queue_ while no stream runs; converter_ is used on the running stream's thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/AudioInput.h"
#include "core/CaptureClock.h"
#include "core/SoundInputs.h"
#include "sound/AudioBuffers.h"
#include "sound/AudioSampleBuffer.h"
#include "sound/SystemAudioSource.h"

namespace orbelline {

class SerialQueue;

// Which channels of the monitor become left and right (zero-based).
struct TapChannels {
  int left = 0;
  int right = 1;
  friend bool operator==(const TapChannels&, const TapChannels&) = default;
};

// Left and right from the front-left and front-right positions of a channel map (libpulse position
// keys); where one is missing, channel 0 and 1. A choice beyond the channel count falls back to
// 0 and min(count, 2) - 1, so a mono monitor feeds its one channel to both sides.
TapChannels chooseTapChannels(const std::vector<std::string>& positionKeys);

// Turns interleaved monitor blocks into 2-channel planar buffers. Used on one thread at a time.
class TapConverter {
 public:
  explicit TapConverter(TapChannels channels) : channels_(channels) {}
  // The block's two chosen channels, stamped by the tap's sample clock (see CaptureClock) from its
  // arrival at nowNs and its measured host time; none for a block without frames or samples, or
  // with too few channels.
  AudioSampleBufferRef convert(const AudioInputBlock& block, int64_t nowNs);

 private:
  TapChannels channels_;
  CaptureClock clock_;
  std::optional<PcmBuffer> scratch_;
};

class SystemAudioTap : public SystemAudioSource {
 public:

  // Opens and starts input; buffers start arriving at once. Throws LiveError (see
  // SystemSoundInput):
  // "System sound tap failed (<status>)"       no server connection or no default output;
  // "System sound tap has no format (<status>)" the monitor's format is unreadable or unusable;
  // "System sound device failed (<status>)"     the record stream cannot be created;
  // "System sound reader failed (<status>)"     it cannot be connected to the monitor;
  // "System sound did not start (<status>)"     it does not start recording.
  // Statuses are PulseAudio error codes.
  SystemAudioTap(std::unique_ptr<SystemSoundInput> input, Sink sink);
  // Runs destroy().
  ~SystemAudioTap() override;
  SystemAudioTap(const SystemAudioTap&) = delete;
  SystemAudioTap& operator=(const SystemAudioTap&) = delete;

  // Stops the stream and waits for a sink call in progress; safe to run twice.
  void destroy() override;

  TapChannels channels() const { return channels_; }
  // The monitor source recorded ("bench_out.monitor").
  const std::string& monitorName() const { return monitor_; }

 private:
  // Opens and starts input_; throws as the constructor does.
  void open();
  // On queue_: the stream stopped; opens it again, or tries again a little later.
  void lost();
  void deliver(const AudioInputBlock& block);

  const Sink sink_;
  std::shared_ptr<SerialQueue> queue_;
  std::unique_ptr<SystemSoundInput> input_;
  std::string monitor_;
  TapChannels channels_;
  std::optional<TapConverter> converter_;  // used on the input's thread only
  std::mutex destroyMutex_;                // serialises destroy()
  std::atomic<bool> destroyed_{false};
};

}  // namespace orbelline
