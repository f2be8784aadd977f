/*
 * Turns udev add and remove messages for video nodes into camera events on the main thread.
 * start() opens the monitor, fills the node cache with what is plugged in now and launches run(),
 * which polls the udev socket together with a stop eventfd. Messages pass through eventFor(),
 * which asks an added node itself and stores the answer, so that a removal, when the node can no
 * longer be asked, is reported with the same id and name. stop() signals the eventfd and joins the
 * thread before the handles go.
 */
#include "platform/udev/CameraHotplugMonitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "core/Errors.h"
#include "core/Log.h"
#include "core/MainThread.h"
#include "core/ThreadCheck.h"
#include "platform/v4l2/V4l2Device.h"

namespace orbelline {
namespace {

constexpr const char* kByIdFolder = "/dev/v4l/by-id/";

// The by-id link name among the space-separated links of DEVLINKS.
std::string byIdName(const std::string& devlinks) {
  std::istringstream links(devlinks);
  std::string link;
  while (links >> link) {
    // For "/dev/v4l/by-path/a /dev/v4l/by-id/usb-b-index0" the first link fails the prefix test
    // and the result is "usb-b-index0".
    if (link.rfind(kByIdFolder, 0) == 0) return link.substr(std::string(kByIdFolder).size());
  }
  return {};
}

}  // namespace

void CameraHotplugMonitor::UdevDeleter::operator()(struct udev* handle) const { udev_unref(handle); }
void CameraHotplugMonitor::UdevDeleter::operator()(udev_monitor* handle) const {
  udev_monitor_unref(handle);
}

CameraHotplugMonitor::CameraHotplugMonitor() = default;

CameraHotplugMonitor::~CameraHotplugMonitor() { stop(); }

std::optional<CameraHotplugEvent> CameraHotplugMonitor::eventFromProperties(
    const std::string& action, const std::string& path,
    const std::function<std::string(const char* key)>& property) {
  if (action != "add" && action != "remove") return std::nullopt;
  CameraHotplugEvent event;
  event.connected = action == "add";
  event.path = path;
  // The colons keep a longer word that merely contains "capture" from matching. A missing property
  // arrives as an empty string and gives false.
  event.videoCapture = property("ID_V4L_CAPABILITIES").find(":capture:") != std::string::npos;
  event.name = property("ID_V4L_PRODUCT");
  event.uniqueId = byIdName(property("DEVLINKS"));
  if (event.uniqueId.empty()) event.uniqueId = property("ID_PATH");
  if (event.uniqueId.empty()) event.uniqueId = path;
  return event;
}

CameraHotplugEvent CameraHotplugMonitor::eventFor(const std::string& action, const std::string& path,
                                                  const std::function<std::string(const char*)>& property) {
  std::optional<CameraHotplugEvent> described = eventFromProperties(action, path, property);
  // Other actions give a default event with an empty path and leave the cache alone.
  if (!described) return {};
  CameraHotplugEvent event = *described;
  if (event.connected) {
    // Ask the node itself, so that the id and name match the camera list exactly.
    try {
      const v4l2::Capabilities caps = v4l2::Device(path).capabilities();
      event.videoCapture = caps.videoCapture;
      event.name = caps.card;
      if (byIdName(property("DEVLINKS")).empty() && !caps.busInfo.empty()) event.uniqueId = caps.busInfo;
    } catch (const PlatformError&) {
      // Not ours to open (or already gone): the udev description stands.
    }
    // Locked only now, so the mutex is not held while the device is opened and asked. A second add
    // for the same path overwrites the entry.
    std::lock_guard lock(mutex_);
    nodes_[path] = event;
    return event;
  }
  std::lock_guard lock(mutex_);
  // The remembered event is preferred because the udev properties can yield another id, for
  // instance ID_PATH where the add had reported the bus info.
  if (const auto known = nodes_.find(path); known != nodes_.end()) {
    CameraHotplugEvent gone = known->second;
    gone.connected = false;
    nodes_.erase(known);
    return gone;
  }
  return event;
}

void CameraHotplugMonitor::start() {
  ASSERT_MAIN_THREAD();
  // A thread that ended by itself after a poll failure is still joinable, so stop() must come
  // before start() can listen again.
  if (thread_.joinable()) return;
  udev_.reset(udev_new());
  if (!udev_) throw PlatformError::fromErrno("udev_new", errno ? errno : ENOMEM);
  monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
  if (!monitor_) throw PlatformError::fromErrno("udev_monitor_new_from_netlink", errno ? errno : EIO);
  int status = udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "video4linux", nullptr);
  if (status >= 0) status = udev_monitor_enable_receiving(monitor_.get());
  if (status < 0) throw PlatformError::fromErrno("udev_monitor_enable_receiving", -status);
  const int stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stopFd < 0) throw PlatformError::fromErrno("eventfd", errno);
  stopFd_.reset(stopFd);

  // The nodes present now, so that a later unplug can say which camera went.
  const auto links = v4l2::byIdLinks();
  // The monitor is already receiving, so a camera plugged in during this listing is not lost: its
  // message waits in the socket until run() reads it. onCameraChanged is not called for the nodes
  // found here.
  for (const std::string& path : v4l2::videoNodePaths()) {
    std::string devlinks;
    for (const auto& [node, link] : links)
      if (node == path) devlinks = kByIdFolder + link;
    eventFor("add", path, [&devlinks](const char* key) {
      return std::string(key) == "DEVLINKS" ? devlinks : std::string();
    });
  }
  thread_ = std::thread(&CameraHotplugMonitor::run, this);
}

void CameraHotplugMonitor::stop() {
  ASSERT_MAIN_THREAD();
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  // Makes stopFd_ readable, which ends the unlimited poll in run(). The join comes before the
  // resets because run() uses both descriptors until it returns.
  [[maybe_unused]] const ssize_t written = ::write(stopFd_.get(), &one, sizeof one);
  thread_.join();
  monitor_.reset();
  udev_.reset();
  stopFd_.reset();
}

void CameraHotplugMonitor::run() {
  const int udevFd = udev_monitor_get_fd(monitor_.get());
  for (;;) {
    pollfd fds[2] = {{udevFd, POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Cameras plugged in or out from here on go unnoticed until the next start: say so.
      logLine("Kamerafigyelés leállt (poll: " + std::string(std::strerror(errno)) + ")");
      return;
    }
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      logLine("Kamerafigyelés leállt (a udev kapcsolat megszakadt)");
      return;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    udev_device* device = udev_monitor_receive_device(monitor_.get());
    if (!device) continue;
    const char* action = udev_device_get_action(device);
    const char* node = udev_device_get_devnode(device);
    if (action && node && (std::string(action) == "add" || std::string(action) == "remove")) {
      const auto property = [device](const char* key) {
        const char* value = udev_device_get_property_value(device, key);
        return std::string(value ? value : "");
      };
      const CameraHotplugEvent event = eventFor(action, node, property);
      if (onCameraChanged) {
        // The closure owns copies of the handler and the event, so it depends neither on the
        // monitor nor on the device released below.
        runOnMain([callback = onCameraChanged, event] { callback(event); });
      }
    }
    udev_device_unref(device);
  }
}

}  // namespace orbelline
