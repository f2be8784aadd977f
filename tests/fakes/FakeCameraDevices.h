#pragma once
// The cameras of a test: a list the test sets, cameras that open as FakeCameras (or fail), an
// access answer for all cameras or per camera, and plug() to tell the observers that a camera came
// or went.
//
// Threads: the main thread, as the real one.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/CameraDevices.h"
#include "fakes/FakeCamera.h"

namespace orbelline::test {

class FakeCameraDevices : public CameraDevices {
 public:
  std::vector<CameraDevice> cameras;
  bool allowed = true;                 // false: accessAllowed() is false for every camera
  bool openFails = false;              // true: open() throws PlatformError for every camera
  std::set<std::string> deniedIds;     // accessAllowed() is false for these unique ids
  std::set<std::string> failingIds;    // open() throws PlatformError for these
  std::vector<std::shared_ptr<FakeCamera>> opened;  // every camera opened, in order

  std::vector<CameraDevice> devices() override { return cameras; }
  std::shared_ptr<CameraSource> open(const CameraDevice& device) override {
    if (openFails || failingIds.contains(device.uniqueId)) throw PlatformError("cannot open " + device.name);
    auto camera = std::make_shared<FakeCamera>(device.name, device.uniqueId);
    opened.push_back(camera);
    return camera;
  }
  bool accessAllowed(const CameraDevice& device) override {
    return allowed && !deniedIds.contains(device.uniqueId);
  }
  void observeChanges(std::function<void(const CameraChange&)> handler) override {
    handlers_.push_back(std::move(handler));
  }

  // A camera came (connected) or went; the list is the test's to change first.
  void plug(const CameraChange& change) {
    for (const auto& handler : handlers_) handler(change);
  }
  size_t observers() const { return handlers_.size(); }

 private:
  std::vector<std::function<void(const CameraChange&)>> handlers_;
};

}  // namespace orbelline::test
