#pragma once
// What the application asks of the cameras: the list to offer, opening one, whether this user
// may use one, and word when a camera is plugged in or out. The system's lists V4L2 nodes
// (platform/v4l2/V4l2CameraDevices.h, on CameraCapture) and watches udev (CameraHotplugMonitor);
// withTestPatternCameras (engine/TestPatternCamera.h) adds the test-pattern camera; tests use a
// fake (tests/fakes/FakeCameraDevices.h).
//
// Threads: every call on the main thread; the change handler runs on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CameraSource.h"

namespace orbelline {

// A camera to offer: the V4L2 node, or the test-pattern camera.
struct CameraDevice {
  std::string uniqueId;  // the /dev/v4l/by-id name, else the bus info
  std::string name;      // the card name
  std::string path;      // the node ("/dev/video0"); empty for the test-pattern camera
  bool testPattern = false;

  friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};


// A camera plugged in (connected) or out. device is absent when the node is not a camera picture
// node (a metadata node of the same camera, a video output).
struct CameraChange {
  bool connected = false;
  std::optional<CameraDevice> device;
  friend bool operator==(const CameraChange&, const CameraChange&) = default;
};

class CameraDevices {
 public:
  virtual ~CameraDevices() = default;
  // The cameras to offer, in platform order.
  virtual std::vector<CameraDevice> devices() = 0;
  // Opens a listed camera. Throws PlatformError or LiveError when it cannot be opened.
  virtual std::shared_ptr<CameraSource> open(const CameraDevice& device) = 0;
  // Whether this user may use the camera.
  virtual bool accessAllowed(const CameraDevice& device) = 0;
  // Starts watching for cameras plugged in or out; handler runs on the main thread for each.
  // Called once. Throws PlatformError when the watch cannot be set up.
  virtual void observeChanges(std::function<void(const CameraChange&)> handler) = 0;
};

}  // namespace orbelline
