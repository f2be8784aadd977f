// The sound server going away and coming back (a crash, `pactl exit`, the session's server
// restarting) under a running microphone capture and system sound tap: each stops, comes back by
// itself once the server answers again, and stamps what it hears after the gap with the time it
// was heard, so the gap stays a gap of the right length.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "SoundBench.h"
#include "core/HostClock.h"
#include "platform/pulse/PulseInputDevices.h"
#include "platform/pulse/PulseSoundInputs.h"
#include "sound/MicCapture.h"
#include "sound/SystemAudioTap.h"

using namespace orbelline;
using namespace orbelline::test;

namespace {

const ScopedHome kHome;

std::string benchCommand(const std::string& what) {
  const char* dir = std::getenv("ORBELLINE_BENCH_DIR");
  return "bash '" + (scriptsDir() / "testbench.sh").string() + "' " + what + " '" +
         std::string(dir ? dir : "") + "' >/dev/null";
}

// Stops the bench's sound server; starts it again when the test is done with it, also when the
// test fails half-way.
struct ServerAway {
  bool back = false;
  ServerAway() { EXPECT_EQ(runShell(benchCommand("sound-stop")), 0); }
  void startAgain() {
    back = true;
    ASSERT_EQ(runShell(benchCommand("sound-start")), 0);
  }
  ~ServerAway() {
    if (!back) runShell(benchCommand("sound-start"));
  }
};

// The presentation times a source sends, and the widest jump between one buffer's end and the
// next one's start.
struct Stamps {
  std::mutex mutex;
  std::atomic<int> buffers{0};
  int64_t lastEndNs = 0;
  int64_t widestGapNs = 0;
  void add(const AudioSampleBufferRef& buffer) {
    const int64_t start = buffer->presentationTime.nanoseconds();
    const double rate = buffer->format ? buffer->format->sampleRate : 48000;
    std::lock_guard guard(mutex);
    if (lastEndNs) widestGapNs = std::max(widestGapNs, start - lastEndNs);
    lastEndNs = start + static_cast<int64_t>(static_cast<double>(buffer->frames) * 1e9 / rate);
    ++buffers;
  }
  int64_t widestGap() {
    std::lock_guard guard(mutex);
    return widestGapNs;
  }
};

AudioInputDevice benchMicrophone() {
  for (const AudioInputDevice& device : AudioDeviceList::inputDevices())
    if (device.uid == benchValue("ORBELLINE_BENCH_MIC2")) return device;
  ADD_FAILURE() << "no bench microphone";
  return {};
}

}  // namespace

TEST(SoundServerRestartBench, MicrophoneAndSystemSoundComeBackByThemselvesAfterTheGap) {
  ensureApplication();
  auto capture = MicCapture::open(benchMicrophone(), makePulseSoundInputs()->makeInput());
  capture->setChannels({0, 1}, true);
  Stamps mic, system;
  capture->setSink([&](AudioSampleBufferRef buffer) { mic.add(buffer); });
  SystemAudioTap tap(makePulseSoundInputs()->makeSystemSoundInput(),
                     [&](AudioSampleBufferRef buffer) { system.add(buffer); });
  ASSERT_TRUE(waitFor([&] { return mic.buffers > 5 && system.buffers > 5; }, 8000));

  const int64_t awayAt = hostNowNs();
  {
    ServerAway away;
    // The capture notices on the main thread; waiting for that also shows that the main thread
    // is not stuck in the capture's recovery.
    EXPECT_TRUE(waitFor([&] { return !capture->isRunning(); }, 5000));
    waitFor([] { return false; }, 1500);
    const int micBefore = mic.buffers, systemBefore = system.buffers;
    away.startAgain();
    const int64_t backAt = hostNowNs();
    EXPECT_TRUE(waitFor([&] { return capture->isRunning(); }, 10000));
    EXPECT_TRUE(waitFor([&] { return mic.buffers > micBefore + 5; }, 10000))
        << "the microphone sends nothing after the server came back";
    EXPECT_TRUE(waitFor([&] { return system.buffers > systemBefore + 5; }, 10000))
        << "the system sound tap sends nothing after the server came back";
    // What came after the gap is stamped with when it was heard: the jump in the presentation
    // times spans at least the time the server was away.
    const int64_t awayNs = backAt - awayAt;
    EXPECT_GT(mic.widestGap(), awayNs - 300'000'000) << "away " << awayNs / 1'000'000 << " ms";
    EXPECT_GT(system.widestGap(), awayNs - 300'000'000) << "away " << awayNs / 1'000'000 << " ms";
  }
  tap.destroy();
  capture->setSink(nullptr);
}
