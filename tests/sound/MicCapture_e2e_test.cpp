/*
 * Runs a real MicCapture against PulseAudio bench microphones. One test plays a different tone
 * into each of four channels and measures the tone powers on both output sides, to check which
 * inputs the mix sends where. The other unloads the module behind a microphone and loads it again,
 * expecting the capture to stop and restart without being reopened. Sound arrives through a sink
 * that fills a mutex-guarded collector, while the test body polls with waitFor under time limits.
 */
#include "sound/MicCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "SoundBench.h"
#include "platform/pulse/PulseSoundInputs.h"
#include "platform/pulse/PulseInputDevices.h"

using namespace orbelline;
using namespace orbelline::test;

namespace {

const ScopedHome kHome;

AudioInputDevice benchDevice(const std::string& key) {
  for (const AudioInputDevice& device : AudioDeviceList::inputDevices())
    if (device.uid == benchValue(key)) return device;
  // ADD_FAILURE marks the test failed but does not leave it, so the caller carries on with the
  // empty device returned below.
  ADD_FAILURE() << "no bench device " << benchValue(key);
  return {};
}

// Collects what a capture sends, from its audio thread.
struct Collector {
  std::mutex mutex;
  std::vector<float> left, right;
  // Atomic, so a test can poll it without the mutex. reset() leaves it alone: it counts over the
  // whole capture.
  std::atomic<int> buffers{0};

  MicCapture::Sink sink() {
    return [this](AudioSampleBufferRef buffer) {
      std::lock_guard guard(mutex);
      // Both sides grow by the same number of frames under one lock, which lets frames() measure
      // the left side alone.
      left.insert(left.end(), buffer->floats(0), buffer->floats(0) + buffer->frames);
      right.insert(right.end(), buffer->floats(1), buffer->floats(1) + buffer->frames);
      ++buffers;
    };
  }
  void reset() {
    std::lock_guard guard(mutex);
    left.clear();
    right.clear();
  }
  // Takes the mutex itself, and std::mutex is not recursive, so call it only while not holding the
  // lock.
  size_t frames() {
    std::lock_guard guard(mutex);
    return left.size();
  }
};

}  // namespace

TEST(MicCaptureBench, FourTonesOnTheFourChannelMicrophoneMixByStereoPairs) {
  ensureApplication();
  const AudioInputDevice device = benchDevice("ORBELLINE_BENCH_MIC4");
  auto capture = MicCapture::open(device, makePulseSoundInputs()->makeInput());
  EXPECT_EQ(capture->sampleRate(), 48000);
  Collector collector;
  capture->setSink(collector.sink());

  TempDir dir;
  const auto file = dir.path() / "four.wav";
  ASSERT_EQ(runShell("sox -n -r 48000 -c 4 -b 16 '" + file.string() +
                     "' synth 6 sine 300 sine 500 sine 700 sine 1100 vol 0.4"),
            0);
  playInBackground("file '" + file.string() + "' mic4");
  const double tones[4] = {300, 500, 700, 1100};

  struct Case {
    std::vector<int> channels;
    bool pairs;
    // Which inputs reach the left and the right side.
    std::vector<int> left, right;
  };
  // With pairs on, 0/1 and 2/3 are stereo pairs. A complete pair keeps its sides; a channel
  // without its partner goes to both, as 3 does in {0, 1, 3} and both channels do in {1, 2}.
  const std::vector<Case> cases = {
      {{0, 1, 2, 3}, true, {0, 2}, {1, 3}},
      {{0, 1, 3}, true, {0, 3}, {1, 3}},
      {{1, 2}, true, {1, 2}, {1, 2}},
      {{0, 1}, false, {0, 1}, {0, 1}},
  };
  // Wait for the tones to arrive.
  capture->setChannels({0, 1, 2, 3}, false);
  ASSERT_TRUE(waitFor(
      [&] {
        if (collector.frames() < 4800) return false;
        std::lock_guard guard(collector.mutex);
        // Only the newest 4800 frames (0.1 s) are judged, so silence collected before the tones
        // does not dilute the power.
        std::vector<float> tail(collector.left.end() - 4800, collector.left.end());
        return tonePower(tail, 300, 48000) > 1e-3;
      },
      5000));

  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels.size() << " channels, pairs " << c.pairs);
    capture->setChannels(c.channels, c.pairs);
    waitFor([] { return false; }, 60);  // blocks under the old choice pass
    collector.reset();
    ASSERT_TRUE(waitFor([&] { return collector.frames() >= 24000; }, 5000));
    // The audio thread keeps appending, so the lock is held while the vectors are read. It is
    // released at the end of each pass, before the next reset() needs it.
    std::lock_guard guard(collector.mutex);
    // A tone of amplitude 0.4 has a power of 0.04; every case mixes two sources, each scaled by
    // 1/sqrt(2), which halves it.
    for (int input = 0; input < 4; ++input) {
      const bool wantLeft = std::count(c.left.begin(), c.left.end(), input) > 0;
      const bool wantRight = std::count(c.right.begin(), c.right.end(), input) > 0;
      const double left = tonePower(collector.left, tones[input], 48000);
      const double right = tonePower(collector.right, tones[input], 48000);
      // For {0, 1, 3}, the 500 Hz tone of input 1 must stay below 1e-5 on the left and lie within
      // 0.017 to 0.023 on the right.
      EXPECT_NEAR(left, wantLeft ? 0.02 : 0.0, wantLeft ? 0.003 : 1e-5) << "input " << input;
      EXPECT_NEAR(right, wantRight ? 0.02 : 0.0, wantRight ? 0.003 : 1e-5) << "input " << input;
    }
  }
}

TEST(MicCaptureBench, UnpluggedMicrophoneStopsTheCaptureAndComesBackWhenReplugged) {
  ensureApplication();
  const AudioInputDevice device = benchDevice("ORBELLINE_BENCH_MIC2");
  std::atomic<int> listChanges{0};
  AudioDeviceList::observeChanges([&] { ++listChanges; });
  auto capture = MicCapture::open(device, makePulseSoundInputs()->makeInput());
  capture->setChannels({0, 1}, true);
  Collector collector;
  capture->setSink(collector.sink());
  std::atomic<int> levelReports{0};
  capture->setOnLevels([&](const std::vector<float>&) { ++levelReports; });
  ASSERT_TRUE(waitFor([&] { return collector.buffers > 5 && levelReports > 0; }, 5000));
  EXPECT_TRUE(capture->isRunning());
  waitFor([] { return false; }, 300);  // let the device watch settle
  // Baseline taken after the pause, so that list changes from opening the capture are not mistaken
  // for the unplugging.
  const int changesBefore = listChanges;

  const auto module = findModule("source_name=" + benchValue("ORBELLINE_BENCH_MIC2"));
  ASSERT_TRUE(module);
  ASSERT_EQ(runShell("pactl unload-module " + module->index), 0);
  // A failing ASSERT returns from the test at once; the destructor then loads the module again
  // unless done is set.
  struct Replug {
    PulseModule module;
    bool done = false;
    ~Replug() {
      if (!done) loadModule(module);
    }
  } replug{*module};

  EXPECT_TRUE(waitFor([&] { return !capture->isRunning(); }, 5000));
  EXPECT_TRUE(waitFor([&] { return listChanges > changesBefore; }, 5000));
  const auto listed = AudioDeviceList::inputDevices();
  EXPECT_TRUE(std::none_of(listed.begin(), listed.end(),
                           [&](const AudioInputDevice& d) { return d.uid == device.uid; }));

  const int changesUnplugged = listChanges;
  ASSERT_TRUE(loadModule(*module));
  replug.done = true;
  EXPECT_TRUE(waitFor([&] { return capture->isRunning(); }, 5000));
  EXPECT_TRUE(waitFor([&] { return listChanges > changesUnplugged; }, 5000));
  // The sink was set once, before the unplugging, so six new buffers show that it still receives
  // sound after the restart.
  const int buffersBefore = collector.buffers;
  EXPECT_TRUE(waitFor([&] { return collector.buffers > buffersBefore + 5; }, 5000));
}
