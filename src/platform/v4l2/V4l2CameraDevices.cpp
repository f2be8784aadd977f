/*
 * Joins the camera list and opening of CameraCapture with the hot-plug monitor behind the
 * CameraDevices interface. Listing, opening and the access check pass straight through;
 * observeChanges translates monitor events and keeps each monitor alive in monitors_.
 */
#include "platform/v4l2/V4l2CameraDevices.h"

#include "platform/udev/CameraHotplugMonitor.h"
#include "platform/v4l2/CameraCapture.h"

namespace orbelline {

namespace {

class SystemCameraDevices : public CameraDevices {
 public:
  std::vector<CameraDevice> devices() override { return CameraCapture::devices(); }
  std::shared_ptr<CameraSource> open(const CameraDevice& device) override {
    return CameraCapture::open(device);
  }
  bool accessAllowed(const CameraDevice& device) override {
    return CameraCapture::accessAllowed(device);
  }
  void observeChanges(std::function<void(const CameraChange&)> handler) override {
    auto monitor = std::make_unique<CameraHotplugMonitor>();
    // Set before start() so that no event finds the monitor without a handler. The change carries
    // a device just for video-capture nodes; otherwise device stays empty.
    monitor->onCameraChanged = [handler = std::move(handler)](const CameraHotplugEvent& event) {
      CameraChange change{event.connected, std::nullopt};
      if (event.videoCapture) change.device = CameraDevice{event.uniqueId, event.name, event.path};
      handler(change);
    };
    monitor->start();
    monitors_.push_back(std::move(monitor));
  }

 private:
  std::vector<std::unique_ptr<CameraHotplugMonitor>> monitors_;  // main thread; kept for the process
};

}  // namespace

std::shared_ptr<CameraDevices> makeV4l2CameraDevices() {
  return std::make_shared<SystemCameraDevices>();
}

}  // namespace orbelline
