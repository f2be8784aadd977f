#pragma once
// Records one sound input device: mixes the chosen input channels down to stereo, applies the
// source's gain with a ramp and a look-ahead limiter, reports levels for the meters and, while a
// sink is set (during a recording), stamps each block with a continuous sample clock anchored to
// host time and passes it on. When the device goes away and comes back, or the server moves its
// stream, the capture opens it again by itself, under the device's new id, as long as the device
// comes back at the rate the capture started with (a running track cannot change its rate).
//
// Threads: open, the destructor, setOnLevels and the recovery run on the main thread; blocks are
// processed on the input's own thread (the capture's audio thread), one at a time. onLevels is
// called on the main thread. setChannels, setGain and setSink may be called from any thread.
// lock_ guards channels_, stereoPairs_, sink_, gain_, appliedGain_, limiter_, nextPts_, the scratch
// buffers and the level bookkeeping, and is held for the whole processing of a block. The sink is
// called with lock_ held, on the audio thread: it must return quickly and must not call back into
// the capture.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/AudioInput.h"
#include "core/AudioInputDevice.h"
#include "core/MediaTime.h"
#include "sound/AudioBuffers.h"
#include "sound/AudioSampleBuffer.h"
#include "sound/Limiter.h"

namespace orbelline {

class MicCapture : public std::enable_shared_from_this<MicCapture> {
 public:
  using Sink = std::function<void(AudioSampleBufferRef)>;
  using LevelsHandler = std::function<void(const std::vector<float>&)>;
  // Host-clock nanoseconds; replaceable for tests.
  using Clock = std::function<int64_t()>;

  // Opens the device on the given input (SoundInputs::makeInput()) and starts it. Throws
  // LiveError "The audio input is not available.", "Could not open <name> (<status>)" or
  // "<name> gives no sound.", or the platform's error when the input does not start.
  static std::shared_ptr<MicCapture> open(const AudioInputDevice& device,
                                          std::unique_ptr<AudioInput> input,
                                          Clock clock = nullptr);
  // Stops the input; no sink or block work runs after it returns.
  ~MicCapture();
  MicCapture(const MicCapture&) = delete;
  MicCapture& operator=(const MicCapture&) = delete;

  // Main thread. After the capture restarted itself on a device that came back, the device's id
  // is the one it came back under.
  const AudioInputDevice& device() const { return device_; }
  // The captured rate in Hz: 48 000 until configured, then the device's rate. It never changes
  // after that: a device that comes back at another rate is not restarted.
  double sampleRate() const { return sampleRateHz_.load(std::memory_order_acquire); }
  // Main thread. Receives [left peak, right peak, lowest limiter gain] at most every 50 ms.
  void setOnLevels(LevelsHandler handler) { onLevels_ = std::move(handler); }
  // Main thread. False after the device went away and could not be opened again (the capture is
  // then silent until the device returns or the capture is replaced).
  bool isRunning() const;
  // Main thread. True once after the capture restarted itself on its device (come back, or the
  // server back) since the last call or the last setSink.
  bool takeRestarted() { return restarted_.exchange(false); }

  // Chosen input channels (zero-based); with stereoPairs, chosen neighbours 0–1, 2–3, … form
  // stereo pairs and every other chosen channel is centred.
  void setChannels(std::vector<int> channels, bool stereoPairs);
  // What setChannels was given last (a copy taken under the lock).
  std::pair<std::vector<int>, bool> channelSetup() const;
  // Linear gain; each block ramps from the previous block's gain to this one.
  void setGain(float gainLinear);
  // Sets or clears the sink; the next block anchors a new time base at its own host time.
  void setSink(Sink sink);

  // The measuring mode's report after every 100 blocks (the program runs with --measure).
  static void setMeasuring(bool on);

 private:
  MicCapture(const AudioInputDevice& device, std::unique_ptr<AudioInput> input, Clock clock);
  // Binds and starts the input. recovering: the device came back; it must keep the rate.
  void configure(bool recovering = false);
  void recover();
  void process(const AudioInputBlock& block);
  void processLocked(const AudioInputBlock& block, std::vector<float>& dueLevels);  // under lock_
  // Gathers the peaks; when the window is over, hands them to `due` for publishing.
  void reportLevels(const float* levels, int count, std::vector<float>& due);

  AudioInputDevice device_;  // main thread; the audio thread reads only the name
  const std::unique_ptr<AudioInput> input_;
  const Clock clock_;
  std::weak_ptr<MicCapture> self_;
  std::atomic<double> sampleRateHz_{48000};
  LevelsHandler onLevels_;  // main thread only
  bool lost_ = false;       // main thread: the input stopped and has not run again since
  std::atomic<bool> restarted_{false};

  mutable std::mutex lock_;
  std::vector<int> channels_;
  bool stereoPairs_ = false;
  Sink sink_;
  float gain_ = 1.0f;
  float appliedGain_ = 1.0f;
  std::unique_ptr<Limiter> limiter_;
  std::optional<MediaTime> nextPts_;
  std::vector<double> measuredMs_;
  std::vector<float> pendingPeaks_;
  int64_t lastLevelPublishNs_ = 0;
  // Scratch of the block processing, kept between blocks so that a block allocates nothing but
  // the buffer it sends: the chosen channels, then the mixed stereo output.
  std::vector<int> chosen_;
  std::optional<PcmBuffer> mix_;
};

}  // namespace orbelline
