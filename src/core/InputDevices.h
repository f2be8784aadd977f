#pragma once
// What the application asks of the sound input devices: the list, the microphone that belongs to
// a camera, and word when the list or the default output changes. The system's forwards to
// AudioDeviceList (PulseAudio); tests use a fake (tests/fakes/FakeInputDevices.h).
//
// Threads: as AudioDeviceList: the list on any thread but PulseAudio's own, the handlers on the
// main thread. A registration lasts for the rest of the process.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/AudioInputDevice.h"

namespace orbelline {

class InputDevices {
 public:
  virtual ~InputDevices() = default;
  // The input devices in the server's order; empty when the server cannot be reached.
  virtual std::vector<AudioInputDevice> inputDevices() = 0;
  // The microphone that belongs to a camera, found by the words of the camera's name.
  virtual std::optional<AudioInputDevice> microphone(const std::string& cameraName) = 0;
  // handler runs on the main thread whenever the list of input devices changes.
  virtual void observeChanges(std::function<void()> handler) = 0;
  // handler runs on the main thread whenever the default output (sink) changes.
  virtual void observeDefaultOutput(std::function<void()> handler) = 0;
};

// The PulseAudio server's devices (AudioDeviceList); one object for the process.
std::shared_ptr<InputDevices> systemInputDevices();

}  // namespace orbelline
