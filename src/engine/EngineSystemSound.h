#pragma once
// EngineSystemSound: the live engine's system sound path. The tap on the default output's monitor
// hands its buffers to the engine queue, where each one gets the user's system gain (ramped from
// the gain the last buffer ended on), goes through the limiter, adds to the levels published about
// twenty times a second, and goes on to the recording. Without a tap (no sound server, no default
// output) the engine runs without system sound.
//
// Threads: start() and stop() run on the caller's thread (the engine's start and shutdown) and
// own `tap_`; setGain() and gain() may come from any thread, under `gainLock_`, which guards
// `gain_`; everything else runs on the engine queue ("orbellinelive.engine"), whose fields the
// rest are.
//
// Lifetime: owned by LiveEngine through a std::shared_ptr; the tap's sink holds it weakly.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/HostClock.h"
#include "core/SerialQueue.h"
#include "sound/AudioSampleBuffer.h"
#include "sound/SystemAudioSource.h"

namespace orbelline {

class Limiter;

class EngineSystemSound : public std::enable_shared_from_this<EngineSystemSound> {
 public:
  EngineSystemSound(std::shared_ptr<SerialQueue> engineQueue, HostClock clock);
  ~EngineSystemSound();
  EngineSystemSound(const EngineSystemSound&) = delete;
  EngineSystemSound& operator=(const EngineSystemSound&) = delete;

  // Set before start(); called on the engine queue.
  std::function<void(const AudioSampleBufferRef&)> onSound;  // every limited buffer
  std::function<void(std::vector<float>)> onLevels;  // [left peak, right peak, min gain]

  // Makes the tap when factory can; without it there is no system sound. Caller's thread.
  void start(const SystemAudioFactory& factory);
  // Destroys the tap; no buffer is handed over after it returns. Caller's thread.
  void stop();

  // The user's system gain (linear), any thread.
  void setGain(float gainLinear);
  float gain() const;

  // ---- engine queue ----
  int64_t limiterLookaheadFrames() const;  // 0 until the first buffer
  float appliedGain() const { return appliedGain_; }

 private:
  void handle(AudioSampleBufferRef buffer);
  void publishLevels(const std::vector<float>& levels);

  const std::shared_ptr<SerialQueue> queue_;
  const HostClock clock_;
  std::shared_ptr<SystemAudioSource> tap_;  // [start / stop]

  mutable std::mutex gainLock_;  // guards gain_
  float gain_ = 1.0f;

  std::shared_ptr<Limiter> limiter_;
  float appliedGain_ = 1.0f;
  std::vector<float> pendingPeaks_{0, 0, 1};
  double lastLevelPublish_ = 0;  // engine-clock seconds
  bool loggedAudioFormat_ = false;
};

}  // namespace orbelline
