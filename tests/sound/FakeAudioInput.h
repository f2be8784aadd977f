#pragma once
// An audio input for tests: reports a set format (or a set failure) when bound, and delivers the
// blocks a test hands it, on the test's thread.
#include <functional>
#include <optional>
#include <vector>

#include "core/AudioInput.h"
#include "sound/AudioDevices.h"

namespace orbelline::test {

class FakeAudioInput : public AudioInput {
 public:
  struct State {
    AudioInputFormat format{48000, 2};
    std::optional<AudioInputError> bindFailure;
    bool running = false;
    int starts = 0;
    BlockHandler onBlock;
    std::function<void()> onConfigurationChange;
  };
  // The state stays with the test after the capture took the input.
  explicit FakeAudioInput(std::shared_ptr<State> state) : state_(std::move(state)) {}

  AudioInputFormat bind(const AudioInputDevice&) override {
    if (state_->bindFailure) throw *state_->bindFailure;
    return state_->format;
  }
  void start(const AudioInputFormat&, int, BlockHandler onBlock) override {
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
