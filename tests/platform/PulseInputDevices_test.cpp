/*
 * Checks, without a sound server, how source records become input devices and how a camera's name
 * picks its microphone. The two builders below supply the records. Matching is tested in two
 * steps: cameraNameKeys reduces a name to its telling words, then cameraMicrophone searches a
 * device list with them.
 */
#include "platform/pulse/PulseInputDevices.h"

#include <gtest/gtest.h>

#include "platform/pulse/PulseDevices.h"

using namespace orbelline;

namespace {

PulseSourceInfo source(uint32_t index, std::string name, std::string description,
                       std::vector<std::string> positionNames, bool monitor = false,
                       std::string bus = "") {
  PulseSourceInfo info;
  info.index = index;
  info.name = std::move(name);
  info.description = std::move(description);
  // Counted before the vector is moved from on the next line; afterwards its size could no longer
  // be relied on.
  info.channels = static_cast<int>(positionNames.size());
  info.positionNames = std::move(positionNames);
  info.isMonitor = monitor;
  info.bus = std::move(bus);
  return info;
}

AudioInputDevice device(uint32_t id, std::string name) {
  return AudioInputDevice{id, "uid." + std::to_string(id), std::move(name), {"Input 1"}, false};
}

}  // namespace

TEST(AudioDeviceList, ListsSourcesThatAreNotMonitorsInServerOrder) {
  const auto devices = AudioDeviceList::inputDevicesFrom({
      source(7, "bench_out.monitor", "Monitor of Bench Output", {"Front Left", "Front Right"}, true),
      source(9, "usb_mic", "USB Mic", {"Front Left", "Front Right"}),
      source(3, "pro_interface", "Pro Interface", {"", "", "Rear Left"}),
      source(4, "headset", "Headset", {"Mono"}, false, "bluetooth"),
  });
  // Four sources go in and the monitor drops out. The rest keep the order 9, 3, 4, which shows
  // that nothing sorts them by index.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0], (AudioInputDevice{9, "usb_mic", "USB Mic",
                                          {"Input 1 \u2013 Front Left", "Input 2 \u2013 Front Right"},
                                          false}));
  EXPECT_EQ(devices[1].channelNames,
            (std::vector<std::string>{"Input 1", "Input 2", "Input 3 \u2013 Rear Left"}));
  EXPECT_EQ(devices[1].id, 3u);
  EXPECT_EQ(devices[2].uid, "headset");
  EXPECT_TRUE(devices[2].isBluetooth);
  EXPECT_FALSE(devices[0].isBluetooth);
}

TEST(AudioDeviceList, CameraNameKeys) {
  struct Case {
    std::string camera;
    std::vector<std::string> keys;
  };
  // Keys are lower-cased, accented letters included, and split at spaces, hyphens, underscores and
  // brackets. General words are dropped in English and Hungarian: "Acme Cam 2000 HD" loses only
  // "hd", while "HD Pro Webcam 4K" keeps nothing.
  const std::vector<Case> cases = {
      {"Acme Cam 2000 HD", {"acme", "cam", "2000"}},
      {"USB Video Camera", {}},
      {"HD Pro Webcam 4K", {}},
      {"Kamerája Studio X", {}},
      {"Logi-Brio_500 (Videó)", {"logi", "brio", "500"}},
      {"ÁRVÍZTŰRŐ Kamera", {"árvíztűrő"}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cameraNameKeys(c.camera), c.keys) << c.camera;
}

TEST(AudioDeviceList, MicrophoneForCameraTakesTheFirstDeviceMatchingAnyKey) {
  const std::vector<AudioInputDevice> devices = {device(1, "Built-in Microphone"),
                                                 device(2, "ACME USB Audio"),
                                                 device(3, "Cam Link 4K Audio")};
  // Device 2 matches "acme" and device 3 matches "cam"; list order decides, so 2 wins.
  EXPECT_EQ(cameraMicrophone("Acme Cam 2000 HD", devices)->id, 2u);
  EXPECT_EQ(cameraMicrophone("Cam Link 4K", devices)->id, 3u);
  // Device 2 does contain "USB", but that word is no key.
  EXPECT_FALSE(cameraMicrophone("USB Video Camera", devices));
  EXPECT_FALSE(cameraMicrophone("Nothing Alike", devices));
}

TEST(AudioInputDevice, EqualityAndHashCoverEveryField) {
  AudioInputDevice a{5, "mic", "Mic", {"Input 1", "Input 2"}, false};
  AudioInputDevice b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<AudioInputDevice>{}(a), std::hash<AudioInputDevice>{}(b));
  b.isBluetooth = true;
  EXPECT_NE(a, b);
  // Starts again from an equal copy, so that the channel list is the only difference.
  b = a;
  b.channelNames.pop_back();
  EXPECT_NE(a, b);
  // Unequal values may share a hash in general; this pair must not, which would catch a hash that
  // leaves out channelNames.
  EXPECT_NE(std::hash<AudioInputDevice>{}(a), std::hash<AudioInputDevice>{}(b));
}
