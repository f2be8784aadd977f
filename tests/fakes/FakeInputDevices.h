#pragma once
// The sound input devices of a test: a list the test sets, the camera-microphone rule applied to
// it, and change() / outputChanged() to tell the observers.
//
// Threads: the main thread, as the real one.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/InputDevices.h"

namespace orbelline::test {

class FakeInputDevices : public InputDevices {
 public:
  std::vector<AudioInputDevice> devices;

  std::vector<AudioInputDevice> inputDevices() override { return devices; }
  std::optional<AudioInputDevice> microphone(const std::string& cameraName) override {
    return cameraMicrophone(cameraName, devices);
  }
  void observeChanges(std::function<void()> handler) override {
    changeHandlers_.push_back(std::move(handler));
  }
  void observeDefaultOutput(std::function<void()> handler) override {
    outputHandlers_.push_back(std::move(handler));
  }

  // The list changed (set devices first) / the default output changed.
  void change() {
    for (const auto& handler : changeHandlers_) handler();
  }
  void outputChanged() {
    for (const auto& handler : outputHandlers_) handler();
  }

 private:
  std::vector<std::function<void()>> changeHandlers_;
  std::vector<std::function<void()>> outputHandlers_;
};

}  // namespace orbelline::test
