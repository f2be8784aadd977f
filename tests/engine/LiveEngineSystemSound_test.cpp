// The engine's system sound path, fed buffer by buffer through a fake system sound source with a
// clock the test sets; no tap, no real stream and no timer run.
#include <gtest/gtest.h>

#include <cmath>

#include "BenchEnv.h"
#include "engine/LiveEngine.h"
#include "fakes/FakeScreenSource.h"
#include "fakes/FakeSystemAudio.h"

namespace orbelline {

namespace {

const test::ScopedHome kHome;

AudioSampleBufferRef constant(double rate, int64_t frames, float value) {
  auto buffer = AudioSampleBuffer::make(AudioFormat::planarFloat(rate, 2), frames,
                                        MediaTime::fromNanoseconds(1'000'000'000));
  for (int c = 0; c < 2; ++c) std::fill(buffer->floats(c), buffer->floats(c) + frames, value);
  return buffer;
}

struct Rig {
  double nowSeconds = 10.0;
  std::vector<std::vector<float>> published;
  std::shared_ptr<test::FakeScreenSource> screens = std::make_shared<test::FakeScreenSource>();
  test::FakeSystemAudio systemAudio;
  std::shared_ptr<LiveEngine> engine;
  Rig() {
    EngineServices services;
    services.screens = screens;
    services.systemAudio = systemAudio.factory();
    services.clock = HostClock([this] { return std::llround(nowSeconds * 1e9); });
    services.frameClock = false;
    engine = std::make_shared<LiveEngine>(screens->display, std::vector<int64_t>{}, 360, 30,
                                          nullptr, services);
    // Without a Qt application, main-thread deliveries run at once.
    engine->onSystemLevels = [this](std::vector<float> levels) { published.push_back(levels); };
    engine->startBlocking();
  }
  ~Rig() { engine->shutdown(); }
  // Each buffer far enough after the last one to be published on its own; returns once the
  // engine queue has handled it.
  void handle(AudioSampleBufferRef buffer, double advanceSeconds = 0.1) {
    nowSeconds += advanceSeconds;
    systemAudio.deliver(std::move(buffer));
    engine->engineQueue()->sync([] {});
  }
  int64_t limiterLookahead() const { return engine->counters().systemLimiterLookaheadFrames; }
  float appliedGain() const { return engine->counters().appliedSystemGain; }
};

}  // namespace

TEST(LiveEngineSystemSound, TheLimiterIsBuiltForTheFirstBuffersRate) {
  Rig rig;
  rig.handle(constant(44100, 441, 0.1f));
  EXPECT_EQ(rig.limiterLookahead(), 132);
  rig.handle(constant(48000, 480, 0.1f));
  EXPECT_EQ(rig.limiterLookahead(), 132);

  Rig noFormat;
  auto bare = std::make_shared<AudioSampleBuffer>();
  bare->frames = 480;
  noFormat.handle(bare);
  EXPECT_EQ(noFormat.limiterLookahead(), 144);
  // Nothing could be measured, so the meter shows silence with no limiting.
  ASSERT_EQ(noFormat.published.size(), 1u);
  EXPECT_EQ(noFormat.published[0], (std::vector<float>{0, 0, 1}));
}

TEST(LiveEngineSystemSound, AGainChangeFadesAcrossTheNextBuffer) {
  Rig rig;
  rig.handle(constant(48000, 4800, 0.5f));
  rig.engine->setSystemGain(0.0f);
  rig.handle(constant(48000, 4800, 0.5f));  // fades 1 → 0 over its 4800 frames
  EXPECT_EQ(rig.appliedGain(), 0.0f);
  rig.handle(constant(48000, 4800, 0.5f));  // silent, apart from the fade's end in the delay line
  rig.handle(constant(48000, 4800, 0.5f));
  ASSERT_EQ(rig.published.size(), 4u);
  // The limiter delays by 144 frames: the faded buffer still starts with the unfaded tail, and the
  // next one carries the fade's last 144 frames, at most 0.5 × 144/4800.
  EXPECT_FLOAT_EQ(rig.published[1][0], 0.5f);
  EXPECT_NEAR(rig.published[2][0], 0.5f * 144 / 4800, 2e-4);
  EXPECT_NEAR(rig.published[2][1], 0.5f * 144 / 4800, 2e-4);
  EXPECT_EQ(rig.published[3][0], 0.0f);
  EXPECT_EQ(rig.published[3][2], 1.0f);
}

TEST(LiveEngineSystemSound, LevelsArePublishedAtMostEvery50MsWithTheLoudestAndDeepest) {
  Rig rig;
  rig.handle(constant(48000, 480, 0.1f));  // the first buffer publishes at once
  ASSERT_EQ(rig.published.size(), 1u);
  const float values[] = {0.3f, 2.0f, 0.2f, 0.1f, 0.1f};
  for (float value : values) rig.handle(constant(48000, 480, value), 0.010);
  EXPECT_EQ(rig.published.size(), 1u);  // 50 ms have not passed yet
  // An unprocessable buffer leaves the gathered peaks as they are.
  auto int16 = AudioSampleBuffer::make(AudioFormat{48000, 2, SampleType::int16, true}, 480,
                                       MediaTime::fromNanoseconds(0));
  rig.handle(int16, 0.011);
  ASSERT_EQ(rig.published.size(), 2u);
  const std::vector<float>& merged = rig.published[1];
  EXPECT_GT(merged[0], 0.8f);  // the loud buffer, limited
  EXPECT_LE(merged[0], 0.8912510f);
  EXPECT_LT(merged[2], 0.6f);  // its deep limiting
  rig.handle(constant(48000, 480, 0.0f));
  ASSERT_EQ(rig.published.size(), 3u);
  EXPECT_LT(rig.published[2][0], 0.2f);  // gathered afresh after the publish
}

}  // namespace orbelline
