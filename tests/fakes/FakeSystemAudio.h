#pragma once
// The system sound of a test: a factory for the engine's services that keeps the sink of the
// source it made, so that the test hands buffers over itself (on its own thread, where the real
// source uses its queue), or fails with a set LiveError text.
//
// Threads: any; one mutex guards the sink and the counters.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/Errors.h"
#include "sound/SystemAudioSource.h"

namespace orbelline::test {

class FakeSystemAudio {
 public:
  std::optional<std::string> failure;  // the factory throws LiveError with this text

  // For EngineServices::systemAudio.
  SystemAudioFactory factory() {
    return [state = state_, this](SystemAudioSource::Sink sink) -> std::shared_ptr<SystemAudioSource> {
      if (failure) throw LiveError(*failure);
      std::lock_guard guard(state->mutex);
      state->sink = std::move(sink);
      state->destroyed = false;
      ++state->made;
      return std::make_shared<Source>(state);
    };
  }

  // Hands a buffer to the sink of the source made last (nothing once it is destroyed).
  void deliver(AudioSampleBufferRef buffer) {
    SystemAudioSource::Sink sink;
    {
      std::lock_guard guard(state_->mutex);
      if (!state_->destroyed) sink = state_->sink;
    }
    if (sink) sink(std::move(buffer));
  }
  int made() const {
    std::lock_guard guard(state_->mutex);
    return state_->made;
  }
  bool destroyed() const {
    std::lock_guard guard(state_->mutex);
    return state_->destroyed;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    SystemAudioSource::Sink sink;
    bool destroyed = false;
    int made = 0;
  };
  class Source : public SystemAudioSource {
   public:
    explicit Source(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Source() override { destroy(); }
    void destroy() override {
      std::lock_guard guard(state_->mutex);
      state_->destroyed = true;
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orbelline::test
