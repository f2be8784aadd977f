/*
 * Lists microphones and watches the default output on a running sound server, with the device
 * names supplied by test::benchValue. The second test changes the server's default sink through
 * pactl, so it has to put the bench sink back before it judges the outcome. Its observer reports
 * through atomics that the test polls with waitFor.
 */
#include "platform/pulse/PulseInputDevices.h"

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <atomic>

#include "SoundBench.h"

using namespace orbelline;

TEST(AudioDevicesBench, ListsBothMicrophonesWithChannelNamesAndNoMonitors) {
  const std::vector<AudioInputDevice> devices = AudioDeviceList::inputDevices();
  auto find = [&](const std::string& uid) {
    return std::find_if(devices.begin(), devices.end(),
                        [&](const AudioInputDevice& d) { return d.uid == uid; });
  };
  const auto mic2 = find(test::benchValue("ORBELLINE_BENCH_MIC2"));
  const auto mic4 = find(test::benchValue("ORBELLINE_BENCH_MIC4"));
  // These must be fatal: the iterators are dereferenced below, and end() must not be.
  ASSERT_NE(mic2, devices.end());
  ASSERT_NE(mic4, devices.end());
  EXPECT_EQ(mic2->name, "Bench Microphone");
  EXPECT_EQ(mic2->channelNames,
            (std::vector<std::string>{"Input 1 \u2013 Front Left", "Input 2 \u2013 Front Right"}));
  EXPECT_EQ(mic4->name, "Bench Four Channel Microphone");
  EXPECT_EQ(mic4->channelNames,
            (std::vector<std::string>{"Input 1 \u2013 Front Left", "Input 2 \u2013 Front Right",
                                      "Input 3 \u2013 Rear Left", "Input 4 \u2013 Rear Right"}));
  EXPECT_FALSE(mic2->isBluetooth);
  for (const AudioInputDevice& device : devices)
    EXPECT_EQ(device.uid.find(".monitor"), std::string::npos) << device.uid;

  // The first device whose name holds a word of the camera's name.
  const auto microphone = AudioDeviceList::microphone("Bench Camera HD");
  ASSERT_TRUE(microphone);
  EXPECT_EQ(microphone->uid, devices.front().uid);
  // "USB", "Video" and "Camera" are too general to serve as keys, so no device can match.
  EXPECT_FALSE(AudioDeviceList::microphone("USB Video Camera"));
}

TEST(AudioDevicesBench, ADefaultOutputChangeIsReportedOnTheMainThread) {
  test::ensureApplication();
  std::atomic<int> changes{0};
  std::atomic<bool> onMain{true};
  AudioDeviceList::observeDefaultOutput([&] {
    // Only recorded here and checked at the end, so a call on the wrong thread still counts as a
    // change.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) onMain = false;
    ++changes;
  });
  // The condition is never true, so this waits out the full 300 ms.
  test::waitFor([] { return false; }, 300);  // the watch learns the current default first
  ASSERT_EQ(test::runShell("pactl set-default-sink " + test::benchValue("ORBELLINE_BENCH_MIC2_FEED")), 0);
  // Kept in a variable so that the default sink is restored before a failure is reported.
  const bool changed = test::waitFor([&] { return changes > 0; }, 5000);
  test::runShell("pactl set-default-sink " + test::benchValue("ORBELLINE_BENCH_SINK"));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(onMain);
  // The count runs on from the first switch, so a value above 1 takes in a further report.
  EXPECT_TRUE(test::waitFor([&] { return changes > 1; }, 5000));  // and back
}
