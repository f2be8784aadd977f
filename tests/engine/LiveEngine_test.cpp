// The engine's frame clock, intake and reports, driven tick by tick with a fake screen, a fake
// camera and a clock the test sets. No timer runs and nothing sleeps.
#include "engine/LiveEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "AwaitTask.h"
#include "BenchEnv.h"
#include "core/Errors.h"
#include "fakes/FakeCamera.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeScreenSource.h"

namespace orbelline {

namespace {

using namespace std::chrono_literals;
using test::FakeCamera;
using test::FakeClock;
using test::FakeScreenSource;

PixelBufferRef frame(int width = 64, int height = 36) {
  return PixelBuffer::allocate(PixelFormat::bgra, width, height);
}

// Callbacks run inline here: there is no Qt application, so runOnMain calls at once.
class EngineTest : public ::testing::Test {
 protected:
  std::shared_ptr<LiveEngine> make(std::shared_ptr<CameraSource> cam, int fps = 30,
                                   int outputHeight = 1080) {
    EngineServices services;
    services.screens = screens;
    services.clock = HostClock(clock.function());
    services.systemAudio = [](SystemAudioSource::Sink) -> std::shared_ptr<SystemAudioSource> {
      throw LiveError("no system sound in these tests");
    };
    services.frameClock = false;
    auto made = std::make_shared<LiveEngine>(screens->display, std::vector<int64_t>{},
                                             outputHeight, fps, std::move(cam), services);
    made->onPreview = [this](QImage image) { previews.push_back(image); };
    made->onCameraReceiving = [this](bool on) { receiving.push_back(on); };
    made->onCameraFPS = [this](double rate) { rates.push_back(rate); };
    made->onError = [this](std::exception_ptr e) { errors.push_back(errorDescription(e)); };
    made->startBlocking();
    return made;
  }
  // Runs one tick at time t (seconds) and waits for the preview it may have started.
  void tickAt(LiveEngine& e, double t) {
    clock.setNs(std::llround(t * 1e9));
    e.engineQueue()->sync([&] { e.tick(); });
    e.previewQueue()->sync([] {});
    e.engineQueue()->sync([] {});
  }
  // A real recording into the test's folder (a small output keeps the encoder quick).
  void record(LiveEngine& e) { e.startRecording(dir.path() / "work.mov", nullptr, nullptr, 0, 0); }
  void stopRecording(LiveEngine& e) {
    e.renderQueue()->sync([] {});
    e.videoWriteQueue()->sync([] {});
    test::await(e.stopRecording());
  }

  test::TempDir dir;
  test::ScopedHome home;
  FakeClock clock{1000'000'000'000};
  std::shared_ptr<FakeScreenSource> screens = std::make_shared<FakeScreenSource>();
  std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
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
  EXPECT_EQ(gridPeriodNs(30), 33'333'333);
  EXPECT_EQ(gridPeriodNs(60), 16'666'666);
  EXPECT_EQ(gridPeriodNs(24), 41'666'666);
  EXPECT_EQ(gridPeriodNs(0), 1'000'000'000);
}

TEST_F(EngineTest, StartConfiguresTheStreamAndCamera) {
  screens->display = {7, "BIG", 3024, 1964, true};
  auto e = make(camera, 60);
  EXPECT_EQ(e->width, 1662);
  EXPECT_EQ(e->height, 1080);
  const ScreenStreamConfig config = screens->config();
  EXPECT_EQ(config.width, 1662);
  EXPECT_EQ(config.height, 1080);
  EXPECT_EQ(config.fps, 60);
  EXPECT_TRUE(config.showsCursor);
  EXPECT_EQ(config.gridNs, clock.nowNs());  // the grabs' grid starts on the engine clock
  EXPECT_EQ(camera->startedFps(), 60);
  e->shutdown();
  EXPECT_TRUE(camera->stopped());
  EXPECT_TRUE(screens->stopped());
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

TEST_F(EngineTest, FrameClockRunsFromStartUntilShutdown) {
  EngineServices services;
  services.screens = screens;
  auto e = std::make_shared<LiveEngine>(screens->display, std::vector<int64_t>{}, 144, 30,
                                        nullptr, services);
  std::atomic<int> composed{0};
  e->onComposed = [&](const Image&) { ++composed; };
  e->startBlocking();
  // An idle engine composes about ten times a second on its own timer.
  for (int i = 0; i < 100 && composed < 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_GE(composed, 2);
  e->shutdown();
  e->engineQueue()->sync([] {});
  const int atShutdown = composed;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(composed, atShutdown);
}

TEST_F(EngineTest, OnlyCompleteScreenFramesAreKept) {
  auto e = make(nullptr);
  auto first = frame();
  screens->deliver(first, FrameStatus::complete);
  for (auto status : {FrameStatus::idle, FrameStatus::blank, FrameStatus::suspended,
                      FrameStatus::started, FrameStatus::stopped}) {
    screens->deliver(frame(), status);
  }
  screens->deliver(nullptr, FrameStatus::complete);
  EXPECT_EQ(e->counters().latestScreen, first);
}

TEST_F(EngineTest, FiveQueuedCameraFramesAreTrimmedToTheTwoNewest) {
  // A tick keeps the two newest frames, shows the older of them and keeps the newest waiting;
  // the dropped frames count only while recording.
  for (const bool recording : {true, false}) {
    SCOPED_TRACE(recording ? "recording" : "idle");
    auto cam = std::make_shared<FakeCamera>();
    auto e = make(cam, 30, 144);
    if (recording) record(*e);
    std::vector<PixelBufferRef> sent;
    for (int i = 0; i < 5; ++i) {
      sent.push_back(frame(32, 18));
      cam->deliver(sent.back());
    }
    tickAt(*e, 1000.0);
    const EngineCounters counters = e->counters();
    EXPECT_EQ(counters.cameraDropped, recording ? 3 : 0);
    EXPECT_EQ(counters.currentCamera, sent[3]);
    EXPECT_EQ(counters.queuedCameraFrames, 1u);
    if (recording) stopRecording(*e);
    e->shutdown();
  }
}

TEST_F(EngineTest, RepeatsCountOnlyWhenAPreviousFrameIsReused) {
  auto e = make(camera, 30, 144);
  record(*e);
  tickAt(*e, 1000.0);  // no camera frame ever: nothing to repeat
  EXPECT_EQ(e->counters().cameraRepeats, 0);
  camera->deliver();
  tickAt(*e, 1000.033);
  EXPECT_EQ(e->counters().cameraRepeats, 0);
  tickAt(*e, 1000.066);  // no new frame: the previous one is used again
  EXPECT_EQ(e->counters().cameraRepeats, 1);
  stopRecording(*e);
}

TEST_F(EngineTest, ComposeDtIsOneFrameFirstAndCappedAfterAStall) {
  auto e = make(nullptr, 30);
  tickAt(*e, 1000.0);
  EXPECT_DOUBLE_EQ(e->counters().lastComposeDtSeconds, 1.0 / 30);
  tickAt(*e, 1000.15);
  EXPECT_NEAR(e->counters().lastComposeDtSeconds, 0.15, 1e-9);
  tickAt(*e, 1002.15);
  EXPECT_DOUBLE_EQ(e->counters().lastComposeDtSeconds, 0.2);
}

TEST_F(EngineTest, IdleEngineComposesAboutEveryTenthOfASecond) {
  auto e = make(nullptr, 30);
  screens->deliver(frame(), FrameStatus::complete);
  for (int i = 0; i < 30; ++i) tickAt(*e, 1000.0 + i / 30.0);
  const int64_t composed = e->counters().composedTicks;
  EXPECT_GE(composed, 9);
  EXPECT_LE(composed, 11);
  EXPECT_EQ(previews.size(), static_cast<size_t>(composed));
  ASSERT_FALSE(previews.empty());
  EXPECT_EQ(previews.back().width(), 480);
  EXPECT_EQ(previews.back().height(), 270);
}

TEST_F(EngineTest, IdleTicksBetweenPreviewsComposeNothing) {
  // Such a tick returns before it reads the layout or the frames, so it takes no lock.
  auto e = make(camera, 30);
  tickAt(*e, 1000.0);
  camera->deliver();
  tickAt(*e, 1000.05);
  const EngineCounters counters = e->counters();
  EXPECT_EQ(counters.composedTicks, 1);
  EXPECT_EQ(counters.queuedCameraFrames, 1u);  // the frame waits for the next preview's tick
  EXPECT_EQ(previews.size(), 1u);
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
  camera->deliver();
  camera->deliver();
  tickAt(*e, 1000.0);
  ASSERT_TRUE(e->counters().currentCamera);
  e->replaceCamera(nullptr);
  e->engineQueue()->sync([] {});
  EXPECT_TRUE(camera->stopped());
  EXPECT_FALSE(e->counters().currentCamera);
  EXPECT_EQ(e->counters().queuedCameraFrames, 0u);

  auto second = std::make_shared<FakeCamera>();
  e->replaceCamera(second);
  e->engineQueue()->sync([] {});
  EXPECT_EQ(second->startedFps(), 30);
}

TEST_F(EngineTest, ReplaceCameraRestartsTheGracePeriodAndTheRateWindow) {
  auto e = make(camera, 30);
  // Ticks every 1/32 s, as above; each camera delivers at its rate from when it was put in.
  const double start = 1024.0;
  int tickIndex = 0;
  std::shared_ptr<FakeCamera> feeding = camera;
  double rate = 30, nextFrame = start;
  std::vector<double> reportedAt;
  auto runUntil = [&](double endSeconds) {
    for (;; ++tickIndex) {
      const double t = start + tickIndex / 32.0;
      if (t >= start + endSeconds) break;
      while (rate > 0 && nextFrame <= t) {
        feeding->deliver();
        nextFrame += 1.0 / rate;
      }
      const size_t before = rates.size();
      tickAt(*e, t);
      if (rates.size() > before) reportedAt.push_back(t - start);
    }
  };
  auto replace = [&](std::shared_ptr<FakeCamera> next, double nextRate) {
    e->replaceCamera(next);
    e->engineQueue()->sync([] {});
    feeding = std::move(next);
    rate = nextRate;
    nextFrame = start + tickIndex / 32.0;
  };
  runUntil(8.0);
  ASSERT_EQ(rates, std::vector<double>{30});

  // A silent camera: the old camera's last frame is 2 s old at 10 s, but the new one has its
  // own three seconds' grace.
  replace(std::make_shared<FakeCamera>("Silent", "silent"), 0);
  runUntil(10.9);
  EXPECT_TRUE(receiving.empty());
  runUntil(11.25);
  EXPECT_EQ(receiving, std::vector<bool>{false});

  // A camera at the rate reported before: reported again, about five seconds after it came in.
  replace(std::make_shared<FakeCamera>("Third", "third"), 30);
  const double replacedAt = 11.25;
  runUntil(replacedAt + 4.5);
  EXPECT_EQ(rates.size(), 1u);
  runUntil(replacedAt + 6.0);
  ASSERT_EQ(rates, (std::vector<double>{30, 30}));
  EXPECT_NEAR(reportedAt.back() - replacedAt, 5.125, 0.25);  // its first status check plus 5 s
  EXPECT_EQ(receiving, (std::vector<bool>{false, true}));
}

TEST_F(EngineTest, StreamStopReachesOnError) {
  auto e = make(nullptr);
  screens->stopBySelf(std::make_exception_ptr(PlatformError("display gone")));
  EXPECT_EQ(errors, std::vector<std::string>{"display gone"});
}

TEST_F(EngineTest, ALayoutSetFromAnotherThreadShapesTheNextPreview) {
  auto e = make(camera, 30);
  screens->deliver(test::plainFrame(64, 36, 0xffc80000), FrameStatus::complete);  // red screen
  Layout layout;
  layout.corner = Layout::Corner::topLeft;
  std::thread([&] { e->setLayout(layout); }).join();
  EXPECT_EQ(e->layout(), layout);
  camera->deliver(test::plainFrame(32, 18, 0xff00c800));  // a green camera
  tickAt(*e, 1000.0);
  ASSERT_EQ(previews.size(), 1u);
  const QImage& preview = previews[0];  // 480 x 270, rows from the top
  const QColor topLeft = preview.pixelColor(60, 40), bottomRight = preview.pixelColor(420, 230);
  EXPECT_GT(topLeft.green(), 150);  // the camera, in the top-left corner now
  EXPECT_LT(topLeft.red(), 60);
  EXPECT_GT(bottomRight.red(), 150);  // the screen where the small picture used to be
  EXPECT_LT(bottomRight.green(), 60);
}

}  // namespace
}  // namespace orbelline
