// The engine with a V4L2 camera: the scripted camera (tests/fakes/FakeV4l2.cpp, preloaded) feeds
// CameraCapture, which feeds a running LiveEngine (real frame clock, fake screen). The preview
// shows the camera picture, the engine reports the camera's rate, and an unplugged camera shows
// as not receiving.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "BenchEnv.h"
#include "FakeV4l2Preload.h"
#include "platform/v4l2/CameraCapture.h"
#include "platform/v4l2/V4l2CameraDevices.h"
#include "engine/LiveEngine.h"
#include "engine/TestPatternCamera.h"
#include "fakes/FakeScreenSource.h"

using namespace orbelline;
using namespace std::chrono_literals;

namespace {

// Initialised with the other statics, before any test body runs, so the preload is settled before
// a device is opened.
const bool fakeLoaded = test::runWithFakeV4l2();

// A display that shows plain blue, once.
std::shared_ptr<test::FakeScreenSource> blueScreen() {
  auto screen = std::make_shared<test::FakeScreenSource>();
  screen->display = {1, "FAKE-1", 1280, 720, true};
  screen->firstFrameArgb = 0xff0000ff;
  return screen;
}

// What the engine reported; without a Qt application its callbacks run at once on its queue.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  QImage preview;
  std::vector<bool> receiving;
  std::vector<double> rates;

  // Calls `done` with the mutex held, so the predicate reads the fields directly and must not lock
  // again. The lock is released on return, and a caller that goes on reading the reports has to
  // take it anew. Returns false if the condition still does not hold at the timeout.
  template <typename Predicate>
  bool waitUntil(Predicate done, std::chrono::seconds timeout = 25s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return done(); });
  }
};

// Share of the preview's bottom-right quarter (where the small camera picture sits by default)
// that is grey like the camera's test picture rather than blue like the screen.
double cameraShareOfCorner(const QImage& preview) {
  const QImage image = preview.convertToFormat(QImage::Format_RGB32);
  int grey = 0, all = 0;
  // Starts at the middle of both sides: in a 480 x 270 picture, for example, x runs from 240 and y
  // from 135, which makes 32400 pixels, and a share above 0.1 needs more than 3240 grey ones.
  for (int y = image.height() / 2; y < image.height(); ++y) {
    for (int x = image.width() / 2; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      const int r = qRed(p), g = qGreen(p), b = qBlue(p);
      // The screen's blue (0, 0, 255) fails because green and blue lie 255 apart, and black fails
      // because red must exceed 40.
      grey += (std::abs(r - g) < 30 && std::abs(g - b) < 40 && r > 40) ? 1 : 0;
      ++all;
    }
  }
  // An empty picture has no pixels to count and gives 0 instead of a division by zero.
  return all ? double(grey) / all : 0;
}

class CameraCaptureEngineTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!fakeLoaded) GTEST_SKIP() << "the scripted V4L2 camera could not be preloaded";
  }
  void TearDown() override { unsetenv("ORBELLINE_FAKE_V4L2"); }

  // Sets the callbacks before the engine starts, so the first reports are not missed. They capture
  // the fixture and write into `reports`, which is why the tests shut the engine down before the
  // fixture is destroyed.
  std::shared_ptr<LiveEngine> startEngine(std::shared_ptr<CameraSource> camera) {
    EngineServices services;
    services.screens = screen;
    auto engine = std::make_shared<LiveEngine>(screen->display, std::vector<int64_t>{}, 720, 30,
                                               std::move(camera), services);
    engine->onPreview = [this](QImage image) {
      std::lock_guard lock(reports.mutex);
      reports.preview = image;
      reports.changed.notify_all();
    };
    engine->onCameraReceiving = [this](bool on) {
      std::lock_guard lock(reports.mutex);
      reports.receiving.push_back(on);
      reports.changed.notify_all();
    };
    engine->onCameraFPS = [this](double rate) {
      std::lock_guard lock(reports.mutex);
      reports.rates.push_back(rate);
      reports.changed.notify_all();
    };
    engine->startBlocking();
    return engine;
  }

  test::ScopedHome home;
  std::shared_ptr<test::FakeScreenSource> screen = blueScreen();
  Reports reports;
};

TEST_P(CameraCaptureEngineTest, CameraFramesReachThePreviewAndTheRateReport) {
  // The script has to be in the environment before the devices are listed. With the first
  // parameter it reads: device /dev/video0 "Cam";format YUYV 640x480 30.
  setenv("ORBELLINE_FAKE_V4L2", (std::string("device /dev/video0 \"Cam\";format ") + GetParam()).c_str(), 1);
  const auto cameras = CameraCapture::devices();
  ASSERT_EQ(cameras.size(), 1u);
  auto engine = startEngine(CameraCapture::open(cameras[0]));

  ASSERT_TRUE(reports.waitUntil([&] { return !reports.rates.empty(); })) << "no camera rate reported";
  {
    // The engine is still running and may report from its queue at any moment, so the checks hold
    // the mutex; the block ends before the shutdown so that a callback waiting for the mutex can
    // finish.
    std::lock_guard lock(reports.mutex);
    EXPECT_NEAR(reports.rates.front(), 30, 4);
    // Passes on an empty list too: what must not appear is a report of false.
    EXPECT_TRUE(std::find(reports.receiving.begin(), reports.receiving.end(), false) == reports.receiving.end());
    ASSERT_FALSE(reports.preview.isNull());
    EXPECT_EQ(reports.preview.width(), 480);
    EXPECT_GT(cameraShareOfCorner(reports.preview), 0.1);
  }
  engine->shutdown();
}

// The first four characters, YUYV and MJPG, name the tests, because the full strings contain
// spaces, which GoogleTest does not accept in a test name. A new format needs a different
// four-letter start.
INSTANTIATE_TEST_SUITE_P(Formats, CameraCaptureEngineTest,
                         ::testing::Values("YUYV 640x480 30", "MJPG 1280x720 30"),
                         [](const auto& info) { return std::string(info.param).substr(0, 4); });

// Runs once, outside the parameterised suite, so GetParam cannot be used here and the format is
// written into the script.
TEST_F(CameraCaptureEngineTest, AnUnpluggedCameraIsReportedAsNotReceiving) {
  setenv("ORBELLINE_FAKE_V4L2", "device /dev/video0 \"Cam\" vanish-after=15;format YUYV 640x480 30", 1);
  auto engine = startEngine(CameraCapture::open(CameraCapture::devices().at(0)));
  ASSERT_TRUE(reports.waitUntil([&] { return !reports.receiving.empty(); })) << "no receiving report";
  {
    std::lock_guard lock(reports.mutex);
    // Exactly one entry: the loss is reported once, with no earlier report of true.
    EXPECT_EQ(reports.receiving, std::vector<bool>{false});
  }
  engine->shutdown();
}

// Does not use the fixture, so it also runs without the preloaded camera. Real cameras may then be
// listed, which is why the pattern is looked for at the end of the list.
TEST(CameraCaptureList, OffersTheTestPatternCameraWhenAskedFor) {
  unsetenv("ORBELLINE_FAKE_V4L2");
  const auto cameras = withTestPatternCameras(makeV4l2CameraDevices());
  setenv("ORBELLINE_FAKE_CAMERA", "1", 1);
  const auto listedWhenAsked = cameras->devices();
  unsetenv("ORBELLINE_FAKE_CAMERA");
  ASSERT_FALSE(listedWhenAsked.empty());
  const CameraDevice& pattern = listedWhenAsked.back();
  EXPECT_EQ(pattern.name, "Test Pattern Camera");
  EXPECT_TRUE(pattern.testPattern);
  // The variable is already unset, yet a device from the earlier list must still open.
  const auto source = cameras->open(pattern);
  EXPECT_TRUE(std::dynamic_pointer_cast<TestPatternCamera>(source));
  EXPECT_EQ(source->uniqueId(), pattern.uniqueId);
  EXPECT_TRUE(cameras->accessAllowed(pattern));

  bool listed = false;
  // Asking the same object again shows that the variable is read at each listing, not once at
  // construction.
  for (const CameraDevice& camera : cameras->devices()) listed = listed || camera.testPattern;
  EXPECT_FALSE(listed);
}

}  // namespace
