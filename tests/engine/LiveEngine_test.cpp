// The engine's frame clock, intake and reports, driven tick by tick with a fake screen, a fake
// camera and a clock the test sets. No timer runs and nothing sleeps.
#include "engine/LiveEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/Errors.h"

namespace orbelline {

// Reads and writes the engine's private state; the engine names it as a friend.
struct LiveEngineProbe {
  LiveEngine& engine;
  int64_t cameraDropped() const { return engine.cameraDropped_; }
  int64_t cameraRepeats() const { return engine.cameraRepeats_; }
  PixelBufferRef currentCamera() const { return engine.currentCamera_; }
  size_t queuedCameraFrames() const {
    std::lock_guard guard(engine.frameLock_);
    return engine.cameraFrames_.size();
  }
  PixelBufferRef latestScreen() const {
    std::lock_guard guard(engine.frameLock_);
    return engine.latestScreen_;
  }
  double lastComposeDt() const { return engine.lastComposeDt_; }
  double lastTick() const { return engine.lastTick_; }
  // Pretends a recording runs: the frame clock composes on every tick and keeps its counters.
  void setRecording(bool on) {
    engine.writer_ = on ? std::shared_ptr<MovieWriter>(reinterpret_cast<MovieWriter*>(1),
                                                       [](MovieWriter*) {})
                        : nullptr;
  }
  std::mutex& lock() { return engine.lock_; }
  std::mutex& frameLock() { return engine.frameLock_; }
  std::shared_ptr<QueueTimer> timer() const { return engine.timer_; }
};

namespace {

using namespace std::chrono_literals;

PixelBufferRef frame(int width = 64, int height = 36) {
  return PixelBuffer::allocate(PixelFormat::bgra, width, height);
}

class FakeStream : public ScreenStream {
 public:
  void start(std::shared_ptr<SerialQueue>, ScreenFrameSink s, ScreenStopHandler stop) override {
    if (failStart) throw PlatformError("cannot capture");
    sink = std::move(s);
    onStop = std::move(stop);
  }
  void stop() override { *stopped = true; }
  bool failStart = false;
  std::shared_ptr<bool> stopped;
  ScreenFrameSink sink;
  ScreenStopHandler onStop;
};

class FakeScreens : public ScreenSource {
 public:
  std::vector<DisplayInfo> displays() override { return {display}; }
  std::unique_ptr<ScreenStream> makeStream(const DisplayInfo&,
                                           const ScreenStreamConfig& c) override {
    config = c;
    auto made = std::make_unique<FakeStream>();
    made->failStart = failStart;
    made->stopped = streamStopped;
    stream = made.get();
    return made;
  }
  DisplayInfo display{1, "FAKE-1", 1920, 1080, true};
  ScreenStreamConfig config;
  bool failStart = false;
  std::shared_ptr<bool> streamStopped = std::make_shared<bool>(false);
  FakeStream* stream = nullptr;  // owned by the engine
};

class FakeCamera : public CameraSource {
 public:
  std::string name() const override { return "Fake Camera"; }
  std::string uniqueId() const override { return "fake"; }
  void start(std::shared_ptr<SerialQueue>, int fps, CameraSink s) override {
    startedFps = fps;
    sink = std::move(s);
  }
  void stop() override { stopped = true; }
  void deliver(PixelBufferRef f = frame(32, 18)) { sink(std::move(f)); }
  int startedFps = 0;
  bool stopped = false;
  CameraSink sink;
};

// Callbacks run inline here: there is no Qt application, so runOnMain calls at once.
class EngineTest : public ::testing::Test {
 protected:
  std::shared_ptr<LiveEngine> make(std::shared_ptr<CameraSource> cam, int fps = 30) {
    EngineServices services;
    services.screens = screens;
    services.now = [this] { return nowSeconds; };
    services.frameClock = false;
    auto made = std::make_shared<LiveEngine>(screens->display, std::vector<int64_t>{}, 1080, fps,
                                             std::move(cam), services);
    made->onPreview = [this](QImage image) { previews.push_back(image); };
    made->onCameraReceiving = [this](bool on) { receiving.push_back(on); };
    made->onCameraFPS = [this](double rate) { rates.push_back(rate); };
    made->onError = [this](std::exception_ptr e) { errors.push_back(errorDescription(e)); };
    made->startBlocking();
    return made;
  }
  // Runs one tick at time t and waits for the preview it may have started.
  void tickAt(LiveEngine& e, double t) {
    nowSeconds = t;
    e.tick();
    e.previewQueue()->sync([] {});
    e.engineQueue()->sync([] {});
  }

  std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
  std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
  double nowSeconds = 1000.0;
  std::vector<QImage> previews;
  std::vector<bool> receiving;
  std::vector<double> rates;
  std::vector<std::string> errors;
};

TEST(OutputSize, FollowsTheDisplayAspectWithEvenSides) {
  struct Case {
    int w, h, wanted;
    OutputSize expected;
  } cases[] = {
      {3024, 1964, 1080, {1662, 1080}},
      {1920, 1080, 1080, {1920, 1080}},
      {1728, 1117, 2000, {1728, 1116}},  // odd height taken as 1116, then clamped to it
      {1920, 1080, 4000, {1920, 1080}},  // clamp to the display height
      {1920, 1080, 721, {1280, 720}},
      {1920, 1080, 1, {4, 2}},  // height at least 2, width from the aspect
      {0, 0, 1080, {2, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outputSizeFor(c.w, c.h, c.wanted), c.expected) << c.w << "x" << c.h << "@" << c.wanted;
  }
}

TEST(FramePeriod, IsIntegerNanoseconds) {
  EXPECT_EQ(framePeriodNs(30), 33'333'333);
  EXPECT_EQ(framePeriodNs(60), 16'666'666);
  EXPECT_EQ(framePeriodNs(24), 41'666'666);
}

TEST_F(EngineTest, StartConfiguresTheStreamAndCamera) {
  screens->display = {7, "BIG", 3024, 1964, true};
  auto e = make(camera, 60);
  EXPECT_EQ(e->width, 1662);
  EXPECT_EQ(e->height, 1080);
  EXPECT_EQ(screens->config.width, 1662);
  EXPECT_EQ(screens->config.height, 1080);
  EXPECT_EQ(screens->config.fps, 60);
  EXPECT_TRUE(screens->config.showsCursor);
  EXPECT_EQ(camera->startedFps, 60);
  e->shutdown();
  EXPECT_TRUE(camera->stopped);
  EXPECT_TRUE(*screens->streamStopped);
}

TEST_F(EngineTest, StartFailsWithTheStreamError) {
  screens->failStart = true;
  try {
    make(camera);
    FAIL() << "start should fail";
  } catch (const PlatformError& e) {
    EXPECT_STREQ(e.what(), "cannot capture");
  }
}

TEST_F(EngineTest, FrameClockTimerUsesTheIntegerPeriod) {
  EngineServices services;
  services.screens = screens;
  auto e = std::make_shared<LiveEngine>(screens->display, std::vector<int64_t>{}, 1080, 30,
                                        nullptr, services);
  e->startBlocking();
  LiveEngineProbe probe{*e};
  std::shared_ptr<QueueTimer> timer;
  e->engineQueue()->sync([&] { timer = probe.timer(); });
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->periodNs(), 33'333'333);
  e->shutdown();
  EXPECT_TRUE(timer->isCancelled());
}

TEST_F(EngineTest, OnlyCompleteScreenFramesAreKept) {
  auto e = make(nullptr);
  LiveEngineProbe probe{*e};
  auto first = frame();
  screens->stream->sink(first, FrameStatus::complete);
  for (auto status : {FrameStatus::idle, FrameStatus::blank, FrameStatus::suspended,
                      FrameStatus::started, FrameStatus::stopped}) {
    screens->stream->sink(frame(), status);
  }
  screens->stream->sink(nullptr, FrameStatus::complete);
  EXPECT_EQ(probe.latestScreen(), first);
}

TEST_F(EngineTest, FiveQueuedCameraFramesWhileRecording) {
  auto e = make(camera);
  LiveEngineProbe probe{*e};
  probe.setRecording(true);
  std::vector<PixelBufferRef> sent;
  for (int i = 0; i < 5; ++i) {
    sent.push_back(frame(32, 18));
    camera->deliver(sent.back());
  }
  tickAt(*e, 1000.0);
  EXPECT_EQ(probe.cameraDropped(), 3);
  EXPECT_EQ(probe.currentCamera(), sent[3]);  // the older of the two newest
  EXPECT_EQ(probe.queuedCameraFrames(), 1u);
  probe.setRecording(false);
}

TEST_F(EngineTest, TrimmingWhileIdleCountsNothing) {
  auto e = make(camera);
  LiveEngineProbe probe{*e};
  for (int i = 0; i < 5; ++i) camera->deliver();
  tickAt(*e, 1000.0);
  EXPECT_EQ(probe.cameraDropped(), 0);
  EXPECT_EQ(probe.queuedCameraFrames(), 1u);
}

TEST_F(EngineTest, RepeatsCountOnlyWhenAPreviousFrameIsReused) {
  auto e = make(camera);
  LiveEngineProbe probe{*e};
  probe.setRecording(true);
  tickAt(*e, 1000.0);  // no camera frame ever: nothing to repeat
  EXPECT_EQ(probe.cameraRepeats(), 0);
  camera->deliver();
  tickAt(*e, 1000.033);
  EXPECT_EQ(probe.cameraRepeats(), 0);
  tickAt(*e, 1000.066);  // no new frame: the previous one is used again
  EXPECT_EQ(probe.cameraRepeats(), 1);
  probe.setRecording(false);
}

TEST_F(EngineTest, ComposeDtIsOneFrameFirstAndCappedAfterAStall) {
  auto e = make(nullptr, 30);
  LiveEngineProbe probe{*e};
  tickAt(*e, 1000.0);
  EXPECT_DOUBLE_EQ(probe.lastComposeDt(), 1.0 / 30);
  tickAt(*e, 1000.15);
  EXPECT_NEAR(probe.lastComposeDt(), 0.15, 1e-9);
  tickAt(*e, 1002.15);
  EXPECT_DOUBLE_EQ(probe.lastComposeDt(), 0.2);
}

TEST_F(EngineTest, IdleEngineComposesAboutEveryTenthOfASecond) {
  auto e = make(nullptr, 30);
  LiveEngineProbe probe{*e};
  screens->stream->sink(frame(), FrameStatus::complete);
  int composed = 0;
  for (int i = 0; i < 30; ++i) {
    const double t = 1000.0 + i / 30.0;
    tickAt(*e, t);
    if (probe.lastTick() == t) ++composed;
  }
  EXPECT_GE(composed, 9);
  EXPECT_LE(composed, 11);
  EXPECT_EQ(previews.size(), static_cast<size_t>(composed));
  ASSERT_FALSE(previews.empty());
  EXPECT_EQ(previews.back().width(), 480);
  EXPECT_EQ(previews.back().height(), 270);
}

TEST_F(EngineTest, IdleTicksBetweenPreviewsTouchNoLock) {
  auto e = make(camera, 30);
  LiveEngineProbe probe{*e};
  tickAt(*e, 1000.0);
  std::scoped_lock held(probe.lock(), probe.frameLock());
  nowSeconds = 1000.05;
  auto done = std::async(std::launch::async, [&] { e->tick(); });
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

TEST_F(EngineTest, ReceivingTurnsFalseAfterTwoSilentSecondsAndBack) {
  auto e = make(camera, 30);
  double t = 1000.0;
  auto runUntil = [&](double end, bool deliver) {
    for (; t < end; t += 1.0 / 30) {
      if (deliver) camera->deliver();
      tickAt(*e, t);
    }
  };
  runUntil(1004.0, true);
  EXPECT_TRUE(receiving.empty());
  runUntil(1005.9, false);  // last frame near 1004.0: still within 2 s
  EXPECT_TRUE(receiving.empty());
  runUntil(1006.3, false);
  ASSERT_EQ(receiving.size(), 1u);
  EXPECT_FALSE(receiving[0]);
  runUntil(1008.0, false);
  EXPECT_EQ(receiving.size(), 1u);
  runUntil(1008.2, true);
  ASSERT_EQ(receiving.size(), 2u);
  EXPECT_TRUE(receiving[1]);
}

TEST_F(EngineTest, SilentCameraIsReportedAfterTheGracePeriod) {
  auto e = make(camera, 30);
  for (double t = 1000.0; t < 1002.9; t += 0.1) tickAt(*e, t);
  EXPECT_TRUE(receiving.empty());
  tickAt(*e, 1003.05);
  EXPECT_EQ(receiving, std::vector<bool>{false});
}

TEST_F(EngineTest, RateIsReportedOnceAfterFiveSecondsAndOnlyOnBigChanges) {
  auto e = make(camera, 30);
  // Ticks every 1/32 s (exact in binary) so the rate windows fall on known times: status checks
  // every 0.125 s, the window opens at 2.125 s and closes every 3 s after that.
  const double start = 1024.0;
  int tickIndex = 0;
  double nextFrame = start;
  double reportedAt = 0;
  auto runUntil = [&](double endSeconds, double rate) {
    for (;; ++tickIndex) {
      const double t = start + tickIndex / 32.0;
      if (t >= start + endSeconds) break;
      while (nextFrame <= t) {
        camera->deliver();
        nextFrame += 1.0 / rate;
      }
      const size_t before = rates.size();
      tickAt(*e, t);
      if (rates.size() > before && reportedAt == 0) reportedAt = t - start;
    }
  };
  runUntil(8.125, 30);
  ASSERT_EQ(rates.size(), 1u);
  EXPECT_EQ(rates[0], 30);
  EXPECT_NEAR(reportedAt, 5.0, 0.25);
  runUntil(14.125, 29);  // two windows at 29 fps: within 2 of the reported 30
  EXPECT_EQ(rates.size(), 1u);
  runUntil(17.25, 25);
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_EQ(rates[1], 25);
}

TEST_F(EngineTest, ReplaceCameraStopsTheOldOneAndClearsItsFrames) {
  auto e = make(camera, 30);
  LiveEngineProbe probe{*e};
  camera->deliver();
  camera->deliver();
  tickAt(*e, 1000.0);
  ASSERT_TRUE(probe.currentCamera());
  e->replaceCamera(nullptr);
  e->engineQueue()->sync([] {});
  EXPECT_TRUE(camera->stopped);
  EXPECT_FALSE(probe.currentCamera());
  EXPECT_EQ(probe.queuedCameraFrames(), 0u);

  auto second = std::make_shared<FakeCamera>();
  e->replaceCamera(second);
  e->engineQueue()->sync([] {});
  EXPECT_EQ(second->startedFps, 30);
}

TEST_F(EngineTest, StreamStopReachesOnError) {
  auto e = make(nullptr);
  screens->stream->onStop(std::make_exception_ptr(PlatformError("display gone")));
  EXPECT_EQ(errors, std::vector<std::string>{"display gone"});
}

TEST_F(EngineTest, LayoutAndGainRoundTrip) {
  auto e = make(nullptr);
  Layout layout;
  layout.corner = Layout::Corner::topLeft;
  e->setLayout(layout);
  e->setSystemGain(0.25f);
  EXPECT_EQ(e->layout(), layout);
  EXPECT_EQ(e->systemGain(), 0.25f);
}

}  // namespace
}  // namespace orbelline
