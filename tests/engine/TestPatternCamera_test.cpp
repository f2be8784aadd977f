// The test-pattern camera and finding cameras by name.
#include "engine/TestPatternCamera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/CameraNames.h"

namespace orbelline {
namespace {

using namespace std::chrono_literals;

TEST(TestPatternCamera, DeliversMovingNv12FramesOnTheGivenQueue) {
  auto queue = SerialQueue::make("orbellinelive.frames");
  TestPatternCamera camera;
  EXPECT_EQ(camera.name(), "Test Pattern Camera");
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<PixelBufferRef> frames;
  bool onQueue = true;
  // The callback runs apart from the test's thread, so the mutex guards both frames and onQueue.
  // onQueue stays false once a single frame has come in off the queue, however many follow on it.
  camera.start(queue, 30, [&](PixelBufferRef frame) {
    std::lock_guard guard(mutex);
    onQueue = onQueue && queue->isCurrent();
    frames.push_back(std::move(frame));
    arrived.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    // The predicate also counts frames that came before the wait began, so an early notify is not
    // lost. Two frames are needed for the comparison below; the time limit turns a silent camera
    // into a failure, not a hang.
    ASSERT_TRUE(arrived.wait_for(lock, 20s, [&] { return frames.size() >= 3; }));
  }
  camera.stop();
  // The empty block waits its turn behind callbacks already queued, so the count is read after
  // they have run.
  queue->sync([] {});
  const size_t countAfterStop = frames.size();

  std::lock_guard guard(mutex);
  EXPECT_TRUE(onQueue);
  const PixelBuffer& first = *frames[0];
  EXPECT_EQ(first.format, PixelFormat::nv12);
  EXPECT_EQ(first.width, 1280);
  EXPECT_EQ(first.height, 720);
  // The picture moves: consecutive frames differ (square and frame number).
  EXPECT_NE(std::memcmp(frames[0]->planes[0], frames[1]->planes[0], frames[0]->planeBytes(0)), 0);
  queue->sync([] {});
  EXPECT_EQ(frames.size(), countAfterStop);
}

TEST(TestPatternCamera, IsListedOnlyWhenAskedFor) {
  // Cleared first, so that a value inherited from the shell cannot decide the first check.
  unsetenv("ORBELLINE_FAKE_CAMERA");
  EXPECT_TRUE(testPatternCameras().empty());
  // Set but empty counts as not asked for; the last argument, 1, lets setenv replace an existing
  // value.
  setenv("ORBELLINE_FAKE_CAMERA", "", 1);
  EXPECT_TRUE(testPatternCameras().empty());
  setenv("ORBELLINE_FAKE_CAMERA", "1", 1);
  const auto cameras = testPatternCameras();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0]->name(), "Test Pattern Camera");
  unsetenv("ORBELLINE_FAKE_CAMERA");
}

TEST(CameraNames, MatchAnyPartIgnoringCase) {
  struct Case {
    const char* name;
    const char* wanted;
    bool matches;
  } cases[] = {
      {"Test Pattern Camera", "pattern", true},
      {"Test Pattern Camera", "TEST PATTERN CAMERA", true},
      {"Test Pattern Camera", "Pattern Cam", true},
      {"Integrated Webcam", "pattern", false},
      {"C920", "c9", true},
      {"C920", "C9201", false},
  };
  // The match runs one way: "c9" lies within "C920", but "C9201" is longer than the name and
  // fails.
  for (const auto& c : cases) {
    EXPECT_EQ(cameraNameMatches(c.name, c.wanted), c.matches) << c.name << " / " << c.wanted;
  }
  std::vector<std::shared_ptr<CameraSource>> cameras{std::make_shared<TestPatternCamera>()};
  EXPECT_EQ(findCameraByName(cameras, "test"), cameras[0]);
  EXPECT_EQ(findCameraByName(cameras, "webcam"), nullptr);
}

}  // namespace
}  // namespace orbelline
