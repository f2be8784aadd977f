#pragma once
// What the application asks of the sound input devices: the list, the microphone that belongs to
// a camera, and word when the list or the default output changes. The system's forwards to
// AudioDeviceList (platform/pulse/PulseInputDevices.h); tests use a fake
// (tests/fakes/FakeInputDevices.h).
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

// The words of a camera's name that identify its microphone: lower-cased, split at every
// character that is neither a letter nor a number, at least three characters, no stop words.
std::vector<std::string> cameraNameKeys(const std::string& cameraName);
// The first device whose lower-cased name contains one of the keys of the camera's name.
std::optional<AudioInputDevice> cameraMicrophone(const std::string& cameraName,
                                                 const std::vector<AudioInputDevice>& devices);

}  // namespace orbelline
