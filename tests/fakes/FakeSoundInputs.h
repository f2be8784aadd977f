#pragma once
// The sound server of a test: every input it makes is a FakeAudioInput on a fresh state; onOpen
// tells the test when one is bound for the first time (a capture opening a device), with the
// state, so that the test can set the device's format or failure before the capture reads it.
// There is no system sound: makeSystemSoundInput() throws.
//
// Threads: makeInput() on the capture owner's thread (the main thread); onOpen runs there, inside
// the input's bind().
#include <functional>
#include <memory>

#include "core/Errors.h"
#include "core/SoundInputs.h"
#include "fakes/FakeAudioInput.h"

namespace orbelline::test {

class FakeSoundInputs : public SoundInputs {
 public:
  using State = FakeAudioInput::State;
  std::function<void(const AudioInputDevice&, const std::shared_ptr<State>&)> onOpen;

  std::unique_ptr<AudioInput> makeInput() override {
    auto state = std::make_shared<State>();
    state->onBind = [this, weak = std::weak_ptr<State>(state)](const AudioInputDevice& device) {
      auto bound = weak.lock();
      if (bound && bound->binds == 1 && onOpen) onOpen(device, bound);
    };
    return std::make_unique<FakeAudioInput>(state);
  }
  std::unique_ptr<SystemSoundInput> makeSystemSoundInput() override {
    throw LiveError("System sound tap failed (0)");
  }
};

}  // namespace orbelline::test
