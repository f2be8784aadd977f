/*
 * Tests the system sound tap from its parts up to the whole. Channel choice and block conversion
 * are checked as plain calls with small hand-made blocks. The tap itself then runs against an
 * unreachable server and against a scripted input. That input shares one struct with its test,
 * through which the test delivers blocks, ends the stream and makes opening fail while the tap
 * owns the input. Buffers from the tap are awaited by polling, since they need not have arrived
 * when a delivery returns.
 */
#include "sound/SystemAudioTap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <regex>
#include <string>

#include "BenchEnv.h"
#include "core/Errors.h"
#include "core/HostClock.h"
#include "platform/pulse/PulseSoundInputs.h"

using namespace orbelline;

namespace {
const test::ScopedHome kHome;  // the tap logs
}  // namespace

TEST(SystemAudioTap, ChoosesFrontLeftAndRightWithFallbacks) {
  struct Case {
    std::vector<std::string> map;
    TapChannels expected;
  };
  // Front left and right are found by name, not position: a swapped map gives {1, 0}, and a
  // leading front-center shifts the pair to {1, 2}. Without those names the first two channels
  // serve, and a single channel is used for both sides.
  const std::vector<Case> cases = {
      {{"front-left", "front-right"}, {0, 1}},
      {{"front-center", "front-left", "front-right", "lfe"}, {1, 2}},
      {{"front-right", "front-left"}, {1, 0}},
      {{"front-left", "front-right", "rear-left", "rear-right", "front-center", "lfe", "side-left",
        "side-right"},
       {0, 1}},
      {{"aux0", "aux1", "aux2", "aux3"}, {0, 1}},
      {{"mono"}, {0, 0}},
      {{"aux0"}, {0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chooseTapChannels(c.map), c.expected) << c.map.size() << " channels, " << c.map[0];
}

TEST(SystemAudioTap, ConvertsTheChosenChannelsToPlanarStereoStampedByItsClock) {
  // The samples are interleaved, so channels 1 and 2 of the frames 1-4, 5-8 and 9-12 are 2, 6, 10
  // and 3, 7, 11.
  const std::vector<float> quad = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 3 frames × 4 channels
  TapConverter converter({1, 2});
  AudioSampleBufferRef out = converter.convert(
      AudioInputBlock{quad.data(), 4, 3, 48000, true, 7'000'000'000}, 7'005'000'000);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->format, AudioFormat::planarFloat(48000, 2));
  EXPECT_EQ(out->frames, 3);
  // The block's own host time is the stamp; the arrival 5 ms later is not used.
  EXPECT_EQ(out->presentationTime, MediaTime::fromNanoseconds(7'000'000'000));
  EXPECT_EQ(out->frameDuration, MediaTime(1, 48000));
  EXPECT_EQ(std::vector<float>(out->floats(0), out->floats(0) + 3), (std::vector<float>{2, 6, 10}));
  EXPECT_EQ(std::vector<float>(out->floats(1), out->floats(1) + 3), (std::vector<float>{3, 7, 11}));

  // The next block follows the first on the sample clock, whatever its own measurement says.
  out = converter.convert(AudioInputBlock{quad.data(), 4, 3, 48000, true, 7'000'020'000},
                          7'005'100'000);
  ASSERT_TRUE(out);
  // Three frames at 48000 Hz last 62 500 ns, so the stamp is 7'000'062'500 and not the
  // 7'000'020'000 the block reports.
  EXPECT_EQ(out->presentationTime, MediaTime::fromNanoseconds(7'000'062'500));
}

TEST(SystemAudioTap, ABlockWithoutHostTimeIsStampedFromItsArrival) {
  const std::vector<float> stereo = {1, 2, 3, 4};
  TapConverter converter({0, 1});
  AudioSampleBufferRef out =
      converter.convert(AudioInputBlock{stereo.data(), 2, 2, 48000, false, 0}, 1'000'000);
  ASSERT_TRUE(out);
  // Its arrival less its duration (41 666.7 ns), to the nanosecond either way.
  EXPECT_NEAR(static_cast<double>(out->presentationTime.nanoseconds()), 1'000'000 - 41'666.7, 1.0);
}

TEST(SystemAudioTap, MonoFeedsBothSidesAndEmptyBlocksGiveNothing) {
  const std::vector<float> mono = {0.25f, -0.5f};
  TapConverter converter(chooseTapChannels({"mono"}));
  AudioSampleBufferRef out = converter.convert(AudioInputBlock{mono.data(), 1, 2, 48000, true, 5}, 0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->floats(0)[1], -0.5f);
  EXPECT_EQ(out->floats(1)[1], -0.5f);
  // No frames or no data gives an empty reference, even when the other fields are valid.
  EXPECT_FALSE(converter.convert(AudioInputBlock{mono.data(), 1, 0, 48000, true, 5}, 0));
  EXPECT_FALSE(converter.convert(AudioInputBlock{nullptr, 1, 2, 48000, true, 5}, 0));
  // Channel 1 does not exist in a one-channel block, so this too must give nothing instead of
  // reading beyond the frame.
  TapConverter stereo({0, 1});
  EXPECT_FALSE(stereo.convert(AudioInputBlock{mono.data(), 1, 2, 48000, true, 5}, 0));
}

TEST(SystemAudioTap, WithoutASoundServerItFailsWithTheServersCode) {
  const char* saved = std::getenv("PULSE_SERVER");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string previous = saved ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/orbelline-test/native", 1);
  try {
    SystemAudioTap tap(makePulseSoundInputs()->makeSystemSoundInput(), [](AudioSampleBufferRef) {});
    ADD_FAILURE() << "the tap started without a server";
  } catch (const LiveError& error) {
    // The pattern must match the whole message; the code may be any decimal number.
    EXPECT_TRUE(std::regex_match(error.what(), std::regex(R"(System sound tap failed \(\d+\))")))
        << error.what();
  }
  // A variable that was not set is removed again, not left empty, so later tests see the
  // environment as it was.
  if (saved) {
    setenv("PULSE_SERVER", previous.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

namespace {

// A monitor reader whose stream the test ends (as a sound server going away does) and whose
// opening fails while the test says the server is away. Threads: the tap calls open, start and
// stop on its owner's thread or its queue; the test delivers and stops from its own thread.
class RestartingInput : public SystemSoundInput {
 public:
  // The test keeps its own reference, because the tap takes ownership of the input. The handlers
  // are touched only under the mutex; the atomics are read without it.
  struct Shared {
    std::mutex mutex;
    std::atomic<bool> away{false};
    std::atomic<int> opens{0};
    AudioInput::BlockHandler onBlock;      // the running stream's, under mutex
    std::function<void()> onStopped;       // likewise
  };
  explicit RestartingInput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  SystemSoundFormat open() override {
    // Counted before the failure is thrown, so failed attempts count as well; the test relies on
    // this to see retries.
    ++shared_->opens;
    if (shared_->away) throw LiveError("System sound tap failed (6)");
    return SystemSoundFormat{"test.monitor", 2, 48000, {"front-left", "front-right"}};
  }
  void start(int, AudioInput::BlockHandler onBlock, std::function<void()> onStopped) override {
    std::lock_guard guard(shared_->mutex);
    shared_->onBlock = std::move(onBlock);
    shared_->onStopped = std::move(onStopped);
  }
  // Takes the mutex that the test holds while delivering a block, so stopping waits for a delivery
  // in progress and no block follows it.
  void stop() override {
    std::lock_guard guard(shared_->mutex);
    shared_->onBlock = nullptr;
    shared_->onStopped = nullptr;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// Polls every 10 ms for about 5 s. The condition is evaluated once more for the result, so it must
// be repeatable without side effects.
bool waitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

}  // namespace

TEST(SystemAudioTap, AStreamThatStopsIsOpenedAgainOnceTheServerAnswersAndGoesOnAtItsCaptureTime) {
  auto shared = std::make_shared<RestartingInput::Shared>();
  std::mutex mutex;
  std::vector<int64_t> stamps;
  SystemAudioTap tap(std::make_unique<RestartingInput>(shared), [&](AudioSampleBufferRef buffer) {
    std::lock_guard guard(mutex);
    stamps.push_back(buffer->presentationTime.nanoseconds());
  });
  const std::vector<float> samples(2 * 480, 0.25f);
  // A block delivered while no stream runs is dropped. 480 frames at 48000 Hz make 10 ms.
  const auto deliver = [&](int64_t hostTimeNs) {
    std::lock_guard guard(shared->mutex);
    if (shared->onBlock)
      shared->onBlock(AudioInputBlock{samples.data(), 2, 480, 48000, true, hostTimeNs});
  };
  const int64_t t0 = hostNowNs();
  deliver(t0);
  ASSERT_TRUE(waitUntil([&] { std::lock_guard guard(mutex); return stamps.size() == 1; }));

  // The server goes: the stream ends by itself, and opening fails until it is back.
  shared->away = true;
  std::function<void()> stopped;
  {
    std::lock_guard guard(shared->mutex);
    // Copied out and called after the lock is released: if the handler led to stop() on this
    // thread, holding the mutex would deadlock.
    stopped = shared->onStopped;
  }
  ASSERT_TRUE(stopped);
  stopped();
  // One open was the successful start, so three mean at least two further attempts while the
  // server was away.
  EXPECT_TRUE(waitUntil([&] { return shared->opens >= 3; })) << "the tap does not try again";
  shared->away = false;
  ASSERT_TRUE(waitUntil([&] { std::lock_guard guard(shared->mutex); return bool(shared->onBlock); }))
      << "the tap did not open the monitor again";

  // What it hears after the gap carries the time it was heard at.
  const int64_t t1 = hostNowNs();
  deliver(t1);
  ASSERT_TRUE(waitUntil([&] { std::lock_guard guard(mutex); return stamps.size() == 2; }));
  {
    std::lock_guard guard(mutex);
    // Intervals are compared, so a constant offset in the stamps cancels out. A clock that merely
    // counted samples on would put the second stamp 10 ms after the first, however long the gap
    // was.
    EXPECT_NEAR(static_cast<double>(stamps[1] - stamps[0]) / 1e9,
                static_cast<double>(t1 - t0) / 1e9, 0.05);
  }
  tap.destroy();
}
