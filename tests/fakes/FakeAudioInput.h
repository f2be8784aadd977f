#pragma once
// An audio input for tests: reports a set format (or a set failure) when bound, and delivers the
// blocks a test hands it (deliver()), on the test's thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/AudioInput.h"
#include "core/AudioInputDevice.h"

namespace orbelline::test {

class FakeAudioInput : public AudioInput {
 public:
  struct State {
    AudioInputFormat format{48000, 2};
    std::optional<AudioInputError> bindFailure;
    std::optional<AudioInputError> startFailure;  // the stream cannot be created or connected
    bool running = false;
    int starts = 0;
    BlockHandler onBlock;
    std::function<void()> onConfigurationChange;
    int binds = 0;                                        // bind() calls so far
    std::function<void(const AudioInputDevice&)> onBind;  // at the start of each bind()

    // Hands interleaved samples to the running input's block handler, stamped with hostTimeNs.
    void deliver(const std::vector<float>& interleaved, int64_t hostTimeNs) {
      if (!onBlock) return;
      AudioInputBlock block;
      block.samples = interleaved.data();
      block.channels = format.channels;
      block.frames = static_cast<int64_t>(interleaved.size()) / format.channels;
      block.sampleRateHz = format.sampleRateHz;
      block.hostTimeValid = true;
      block.hostTimeNs = hostTimeNs;
      onBlock(block);
    }
  };
  // The state stays with the test after the capture took the input.
  explicit FakeAudioInput(std::shared_ptr<State> state = std::make_shared<State>())
      : state_(std::move(state)) {}
  const std::shared_ptr<State>& state() const { return state_; }

  AudioInputFormat bind(const AudioInputDevice& device) override {
    ++state_->binds;
    if (state_->onBind) state_->onBind(device);
    if (state_->bindFailure) throw *state_->bindFailure;
    return state_->format;
  }
  void start(const AudioInputFormat&, int, BlockHandler onBlock) override {
    if (state_->startFailure) throw *state_->startFailure;
    state_->onBlock = std::move(onBlock);
    state_->running = true;
    ++state_->starts;
  }
  void stop() override {
    state_->running = false;
    state_->onBlock = nullptr;
  }
  bool isRunning() const override { return state_->running; }
  void setOnConfigurationChange(std::function<void()> handler) override {
    state_->onConfigurationChange = std::move(handler);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orbelline::test
