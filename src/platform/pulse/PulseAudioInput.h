#pragma once
// The microphone input over PulseAudio: a record stream on the device's source (found by its
// name, which survives re-plugging) in 32-bit float at the source's rate and channel count.
//
// Threads: the owner calls bind/start/stop/isRunning on one thread; blocks arrive on the input's
// own connection thread. The configuration-change handler runs on that thread too, or on the
// server waiter's thread when the server comes back after a bind found it gone; handlerMutex_
// guards it (taken there with the loop locked, and by the owner without the loop's lock).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/AudioInput.h"

namespace orbelline {

class PulseConnection;
class PulseRecordStream;
class PulseServerWaiter;

class PulseAudioInput : public AudioInput {
 public:
  PulseAudioInput();
  ~PulseAudioInput() override;

  AudioInputFormat bind(const AudioInputDevice& device) override;
  void start(const AudioInputFormat& format, int framesPerBlock, BlockHandler onBlock) override;
  void stop() override;
  bool isRunning() const override;
  void setOnConfigurationChange(std::function<void()> handler) override;

 private:
  void configurationChanged();

  std::shared_ptr<PulseConnection> connection_;
  std::unique_ptr<PulseRecordStream> stream_;
  std::string sourceName_;
  std::string deviceName_;
  std::vector<std::string> positionKeys_;
  // Set while the server cannot be reached: it reports the server's return as a configuration
  // change. Owner's thread.
  std::unique_ptr<PulseServerWaiter> waiter_;

  std::mutex handlerMutex_;
  std::function<void()> onConfigurationChange_;
};

}  // namespace orbelline
