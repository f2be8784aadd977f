/*
 * Turns udev device events into camera events in two ways: through the static eventFromProperties,
 * fed from a plain map, and through a started monitor that works against scripted V4L2 cameras.
 * The second way depends on order, since the script must be in the environment before the monitor
 * starts. It is unset on the skip path and at the end, because the environment is shared by the
 * whole process.
 */
#include "platform/udev/CameraHotplugMonitor.h"

#include <gtest/gtest.h>

#include <map>

#include "FakeV4l2Preload.h"
#include "core/Errors.h"

using namespace orbelline;

namespace {

// Runs during static initialization, ahead of the test bodies; the monitor test skips itself when
// this is false.
const bool fakeLoaded = test::runWithFakeV4l2();

std::function<std::string(const char*)> properties(std::map<std::string, std::string> values) {
  // The map is captured by value, so the lookup stays usable after properties() returns. A missing
  // key reads as an empty string.
  return [values](const char* key) {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
}

TEST(CameraHotplugMonitor, DescribesUdevEventsAsTheCameraListDoes) {
  const auto webcam = properties({{"ID_V4L_CAPABILITIES", ":capture:"},
                                  {"ID_V4L_PRODUCT", "HD Webcam"},
                                  {"ID_PATH", "pci-0000:00:14.0-usb-0:1:1.0"},
                                  {"DEVLINKS", "/dev/v4l/by-path/pci-0000:00:14.0-usb-0:1:1.0-video-index0 "
                                               "/dev/v4l/by-id/usb-Acme_HD_Webcam_123-video-index0"}});
  EXPECT_EQ(CameraHotplugMonitor::eventFromProperties("add", "/dev/video0", webcam),
            (CameraHotplugEvent{true, "/dev/video0", true, "usb-Acme_HD_Webcam_123-video-index0", "HD Webcam"}));
  EXPECT_EQ(CameraHotplugMonitor::eventFromProperties("remove", "/dev/video0", webcam)->connected, false);

  // Without "capture" among the capabilities the node is reported but not as a capture device, and
  // without DEVLINKS its id falls back to ID_PATH.
  const auto metadata = properties({{"ID_V4L_CAPABILITIES", ":"}, {"ID_PATH", "platform-cam"}});
  const auto event = CameraHotplugMonitor::eventFromProperties("add", "/dev/video1", metadata);
  EXPECT_FALSE(event->videoCapture);
  EXPECT_EQ(event->uniqueId, "platform-cam");

  EXPECT_FALSE(CameraHotplugMonitor::eventFromProperties("change", "/dev/video0", webcam));
}

TEST(CameraHotplugMonitor, NamesAnUnpluggedCameraAsItWasWhenPresent) {
  if (!fakeLoaded) GTEST_SKIP() << "the scripted V4L2 camera could not be preloaded";
  // Only the first device has a by-id name, so the ids expected below differ in kind:
  // usb-Acme-video-index0 for video0, the bus info pci-3 for video1.
  setenv("ORBELLINE_FAKE_V4L2",
         "device /dev/video0 \"HD Webcam\" bus=usb-1 by-id=usb-Acme-video-index0;format YUYV 640x480 30;"
         "device /dev/video1 \"Capture Card\" bus=pci-3;format YUYV 1280x720 30",
         1);
  CameraHotplugMonitor monitor;
  try {
    monitor.start();
  } catch (const PlatformError& error) {
    unsetenv("ORBELLINE_FAKE_V4L2");
    GTEST_SKIP() << "no udev here: " << error.what();
  }
  // Gone nodes cannot be asked, and udev may tell little: the monitor remembers them.
  EXPECT_EQ(monitor.eventFor("remove", "/dev/video0", properties({})),
            (CameraHotplugEvent{false, "/dev/video0", true, "usb-Acme-video-index0", "HD Webcam"}));
  // A node that comes is asked itself, so its id is the camera list's (the bus info here).
  EXPECT_EQ(monitor.eventFor("add", "/dev/video1", properties({{"ID_PATH", "pci-0000:03:00.0"}})),
            (CameraHotplugEvent{true, "/dev/video1", true, "pci-3", "Capture Card"}));
  monitor.stop();
  unsetenv("ORBELLINE_FAKE_V4L2");
}

}  // namespace
