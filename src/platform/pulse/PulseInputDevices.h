#pragma once
// The sound input devices of the computer: PulseAudio sources that are not monitors of a sink.
// makePulseInputDevices() is the InputDevices seam over them.
//
// AudioDeviceList reads the server afresh on every call (any thread but PulseAudio's own event
// threads; the application calls it on the main thread) and delivers change notifications on the
// main thread. Its one process-wide server connection is
// guarded by a mutex inside PulseInputDevices.cpp.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/AudioInputDevice.h"
#include "core/InputDevices.h"

namespace orbelline {

struct PulseSourceInfo;

namespace AudioDeviceList {

// The input devices in the server's order; empty when the server cannot be reached.
std::vector<AudioInputDevice> inputDevices();
// The microphone that belongs to a camera, found by the words of the camera's name.
std::optional<AudioInputDevice> microphone(const std::string& cameraName);
// Runs handler on the main thread whenever the list of input devices changes (a device attached,
// removed or reconfigured). The registration lasts for the rest of the process.
void observeChanges(std::function<void()> handler);
// Runs handler on the main thread whenever the server's default output (sink) changes. The
// registration lasts for the rest of the process.
void observeDefaultOutput(std::function<void()> handler);

// The rules, open to tests.
// The devices among the server's sources, in order.
std::vector<AudioInputDevice> inputDevicesFrom(const std::vector<PulseSourceInfo>& sources);
// "Input 3 – Rear Left", or "Input 3" when the position has no name. number is one-based.
std::string channelName(int number, const std::string& positionName);

}  // namespace AudioDeviceList

// AudioDeviceList as the InputDevices seam.
std::shared_ptr<InputDevices> makePulseInputDevices();

}  // namespace orbelline
