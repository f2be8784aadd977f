/*
 * Adapts AudioDeviceList to the InputDevices interface: each override forwards to the function of
 * the same name and keeps no state of its own.
 */
#include "sound/InputDevices.h"

#include "sound/AudioDevices.h"

namespace orbelline {

namespace {

class SystemInputDevices : public InputDevices {
 public:
  std::vector<AudioInputDevice> inputDevices() override { return AudioDeviceList::inputDevices(); }
  std::optional<AudioInputDevice> microphone(const std::string& cameraName) override {
    return AudioDeviceList::microphone(cameraName);
  }
  void observeChanges(std::function<void()> handler) override {
    AudioDeviceList::observeChanges(std::move(handler));
  }
  void observeDefaultOutput(std::function<void()> handler) override {
    AudioDeviceList::observeDefaultOutput(std::move(handler));
  }
};

}  // namespace

std::shared_ptr<InputDevices> systemInputDevices() {
  // Built on the first call, with the language guarding against concurrent initialization; later
  // calls share the object.
  static const auto devices = std::make_shared<SystemInputDevices>();
  return devices;
}

}  // namespace orbelline
