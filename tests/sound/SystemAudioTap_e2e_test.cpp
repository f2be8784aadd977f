#include "sound/SystemAudioTap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "SoundBench.h"
#include "core/HostClock.h"
#include "core/SerialQueue.h"
#include "platform/pulse/PulseSoundInputs.h"

using namespace orbelline;
using namespace orbelline::test;

namespace {
const ScopedHome kHome;
}

TEST(SystemAudioTapBench, ToneIntoTheOutputReachesTheTapAsPlanarStereo) {
  ensureApplication();
  std::mutex mutex;
  std::vector<float> left, right;
  std::atomic<int> buffers{0};
  std::atomic<bool> onTapQueue{true};
  std::atomic<bool> wellFormed{true};
  std::atomic<int64_t> lastStampLagNs{0};
  SystemAudioTap tap(makePulseSoundInputs()->makeSystemSoundInput(), [&](AudioSampleBufferRef buffer) {
    if (!SerialQueue::current() || SerialQueue::current()->label() != "orbellinelive.systemtap")
      onTapQueue = false;
    if (buffer->format != AudioFormat::planarFloat(48000, 2)) wellFormed = false;
    lastStampLagNs = hostNowNs() - buffer->presentationTime.nanoseconds();
    std::lock_guard guard(mutex);
    left.insert(left.end(), buffer->floats(0), buffer->floats(0) + buffer->frames);
    right.insert(right.end(), buffer->floats(1), buffer->floats(1) + buffer->frames);
    ++buffers;
  });
  EXPECT_EQ(tap.monitorName(), benchValue("ORBELLINE_BENCH_SINK") + ".monitor");
  EXPECT_EQ(tap.channels(), (TapChannels{0, 1}));

  playInBackground("tone 1000 3 sink");
  auto hasTone = [&] {
    std::lock_guard guard(mutex);
    if (left.size() < 9600) return false;
    const std::vector<float> tailL(left.end() - 9600, left.end());
    const std::vector<float> tailR(right.end() - 9600, right.end());
    // bench-play's tone is a sine at -6 dBFS: amplitude 0.5, power 0.0625.
    return tonePower(tailL, 1000, 48000) > 0.05 && tonePower(tailR, 1000, 48000) > 0.05;
  };
  EXPECT_TRUE(waitFor(hasTone, 8000));
  EXPECT_TRUE(onTapQueue);
  EXPECT_TRUE(wellFormed);
  // A buffer is stamped with the capture time of its first frame, before it arrives. How much
  // before depends on how the null sink buffers for the streams it plays (paplay asks for a
  // large buffer, and a null sink may hand its monitor half a second at once).
  EXPECT_GT(lastStampLagNs, 0);
  EXPECT_LT(lastStampLagNs, 2'500'000'000);

  tap.destroy();
  const int after = buffers;
  waitFor([] { return false; }, 200);
  EXPECT_EQ(buffers, after);
  tap.destroy();
}
