#pragma once
// Tells the main thread when a camera node is plugged in or out: a libudev monitor on the
// video4linux subsystem, read on a thread of its own. The application's cameraChanged handling
// takes it from there (it lists the cameras again and swaps the engine's camera).
//
// Threads: start(), stop() and the destructor on the main thread; the monitor thread only reads
// udev and the node cache below; onCameraChanged is always called on the main thread (runOnMain).
// One mutex guards the node cache (nodes_), taken by start() and the monitor thread.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/ScopedFd.h"

struct udev;
struct udev_monitor;

namespace orbelline {

// One video node that came or went, described as the camera list describes it.
struct CameraHotplugEvent {
  bool connected = false;
  std::string path;      // "/dev/video0"
  bool videoCapture = false;  // a camera picture node (metadata and output nodes are not)
  std::string uniqueId;  // the /dev/v4l/by-id name, else the bus info (as in the camera list)
  std::string name;      // the card name

  friend bool operator==(const CameraHotplugEvent&, const CameraHotplugEvent&) = default;
};

class CameraHotplugMonitor {
 public:
  // Called on the main thread for every video node plugged in or out. Set before start().
  std::function<void(const CameraHotplugEvent&)> onCameraChanged;

  CameraHotplugMonitor();
  ~CameraHotplugMonitor();
  CameraHotplugMonitor(const CameraHotplugMonitor&) = delete;
  CameraHotplugMonitor& operator=(const CameraHotplugMonitor&) = delete;

  // Starts listening. Throws PlatformError when udev cannot be reached.
  void start();
  void stop();

  // The event for a udev action from the device's udev properties (ID_V4L_CAPABILITIES,
  // ID_V4L_PRODUCT, DEVLINKS, ID_PATH); used when the node itself cannot be asked (it is gone, or
  // this user may not open it). Absent for actions other than "add" and "remove".
  static std::optional<CameraHotplugEvent> eventFromProperties(
      const std::string& action, const std::string& path,
      const std::function<std::string(const char* key)>& property);

  // The event the monitor reports for a udev "add" or "remove": an added node is asked itself
  // (so that id and name match the camera list) and remembered; a removed node is named as it
  // was remembered, else from its udev properties. Any thread.
  CameraHotplugEvent eventFor(const std::string& action, const std::string& path,
                              const std::function<std::string(const char* key)>& property);

 private:
  void run();

  struct UdevDeleter {
    void operator()(struct udev* handle) const;
    void operator()(udev_monitor* handle) const;
  };
  std::unique_ptr<struct udev, UdevDeleter> udev_;
  std::unique_ptr<udev_monitor, UdevDeleter> monitor_;
  ScopedFd stopFd_;  // eventfd that ends the monitor thread
  std::thread thread_;
  std::mutex mutex_;  // guards nodes_
  // What each node was when it came (or at start), so that its removal can name it.
  std::map<std::string, CameraHotplugEvent> nodes_;
};

}  // namespace orbelline
