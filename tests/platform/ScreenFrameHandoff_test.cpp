// The hand-off between a PipeWire-like feed and the engine's grab grid, with a fake feed: pictures
// offered at any time, grid points driven by the test (and once by the real timer).
#include "platform/wayland/ScreenFrameHandoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace orbelline {
namespace {

// A picture of one colour, 32-bit pixels in memory order b, g, r, x (or r, g, b, x).
struct SolidPicture {
  std::vector<uint8_t> bytes;
  FeedPicture picture;
  SolidPicture(int width, int height, uint8_t first, uint8_t second, uint8_t third,
               FeedPixelOrder order = FeedPixelOrder::bgrx, int padBytes = 0) {
    const int stride = width * 4 + padBytes;
    bytes.assign(static_cast<size_t>(stride) * height, 0x55);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t* p = &bytes[static_cast<size_t>(y) * stride + x * 4];
        p[0] = first;
        p[1] = second;
        p[2] = third;
        p[3] = 0;
      }
    }
    picture = {bytes.data(), width, height, stride, order, 1234};
  }
};

struct Bgr {
  int b, g, r;
};
Bgr pixelAt(const PixelBuffer& frame, int x, int y) {
  const uint8_t* p = frame.planes[0] + static_cast<ptrdiff_t>(y) * frame.strides[0] + x * 4;
  return {p[0], p[1], p[2]};
}
void expectNear(Bgr got, Bgr want, const std::string& where) {
  EXPECT_NEAR(got.b, want.b, 2) << where;
  EXPECT_NEAR(got.g, want.g, 2) << where;
  EXPECT_NEAR(got.r, want.r, 2) << where;
}

struct Delivery {
  PixelBufferRef frame;
  FrameStatus status;
};

ScreenStreamConfig config(int width, int height, int fps = 30) {
  ScreenStreamConfig c;
  c.width = width;
  c.height = height;
  c.fps = fps;
  return c;
}

TEST(ScreenFrameHandoff, FitRectKeepsTheAspectAndCentres) {
  struct Case {
    int sw, sh, ow, oh;
    FitRect expected;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
      {1920, 1080, 640, 360, {0, 0, 640, 360}},
      {1280, 1024, 640, 360, {95, 0, 450, 360}},   // narrower: bars left and right
      {2560, 1080, 640, 360, {0, 45, 640, 270}},   // wider: bars above and below
      {0, 1080, 640, 360, {0, 0, 0, 0}},           // no picture
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitInto(c.sw, c.sh, c.ow, c.oh), c.expected) << c.sw << "x" << c.sh;
  }
}

// Grid points without a new picture: `started` before the first, then the newest picture once
// (complete), then `idle` while the screen stands still (PipeWire sends nothing then); of several
// pictures between two grid points only the newest is handed on.
TEST(ScreenFrameHandoff, EachGridPointHandsOnTheNewestPictureOnce) {
  auto handoff = std::make_shared<ScreenFrameHandoff>(config(64, 36));
  std::vector<Delivery> got;
  auto queue = SerialQueue::make("test.frames");
  handoff->start(queue, [&](PixelBufferRef f, FrameStatus s) { got.push_back({f, s}); });
  handoff->stop();  // the test drives the grid itself
  queue->sync([] {});  // a fire that was running has finished
  got.clear();

  queue->sync([&] { handoff->gridPoint(); });
  SolidPicture red(64, 36, 0, 0, 200), green(64, 36, 0, 200, 0), blue(64, 36, 200, 0, 0);
  handoff->offer(red.picture);
  handoff->offer(green.picture);
  handoff->offer(blue.picture);
  queue->sync([&] { handoff->gridPoint(); });
  queue->sync([&] { handoff->gridPoint(); });
  queue->sync([&] { handoff->gridPoint(); });
  handoff->offer(red.picture);
  queue->sync([&] { handoff->gridPoint(); });

  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].status, FrameStatus::started);
  EXPECT_FALSE(got[0].frame);
  ASSERT_EQ(got[1].status, FrameStatus::complete);
  ASSERT_TRUE(got[1].frame);
  EXPECT_EQ(got[1].frame->width, 64);
  EXPECT_EQ(got[1].frame->height, 36);
  EXPECT_GT(got[1].frame->captureTimeNs, 1234);  // the grid point's time, not the arrival
  expectNear(pixelAt(*got[1].frame, 10, 10), {200, 0, 0}, "newest of three (blue)");
  EXPECT_EQ(got[2].status, FrameStatus::idle);
  EXPECT_FALSE(got[2].frame);
  EXPECT_EQ(got[3].status, FrameStatus::idle);
  ASSERT_EQ(got[4].status, FrameStatus::complete);
  expectNear(pixelAt(*got[4].frame, 10, 10), {0, 0, 200}, "red again");
  EXPECT_EQ(handoff->offeredCount(), 4);
}

// A renegotiated stream (another size, another aspect, padded rows, RGB order) keeps the output
// size; the picture is fitted with black bars.
TEST(ScreenFrameHandoff, RenegotiatedSizesAndOrdersAreFittedIntoTheSameOutput) {
  auto handoff = std::make_shared<ScreenFrameHandoff>(config(64, 36));
  std::vector<Delivery> got;
  auto queue = SerialQueue::make("test.frames");
  handoff->start(queue, [&](PixelBufferRef f, FrameStatus s) { got.push_back({f, s}); });
  handoff->stop();
  queue->sync([] {});
  got.clear();

  SolidPicture full(192, 108, 10, 20, 30);
  SolidPicture smaller(128, 72, 40, 50, 60, FeedPixelOrder::bgrx, 16);
  SolidPicture squarish(128, 102, 70, 80, 90);         // 5:4 -> 45 x 36 at x = 9
  SolidPicture rgb(64, 36, 200, 100, 0, FeedPixelOrder::rgbx);  // r=200 g=100 b=0
  for (auto* p : {&full, &smaller, &squarish, &rgb}) {
    handoff->offer(p->picture);
    queue->sync([&] { handoff->gridPoint(); });
  }
  ASSERT_EQ(got.size(), 4u);
  for (const Delivery& d : got) {
    ASSERT_EQ(d.status, FrameStatus::complete);
    EXPECT_EQ(d.frame->width, 64);
    EXPECT_EQ(d.frame->height, 36);
  }
  expectNear(pixelAt(*got[0].frame, 0, 0), {10, 20, 30}, "scaled down");
  expectNear(pixelAt(*got[1].frame, 63, 35), {40, 50, 60}, "padded rows");
  expectNear(pixelAt(*got[2].frame, 2, 18), {0, 0, 0}, "left bar");
  expectNear(pixelAt(*got[2].frame, 32, 18), {70, 80, 90}, "fitted picture");
  expectNear(pixelAt(*got[2].frame, 61, 18), {0, 0, 0}, "right bar");
  expectNear(pixelAt(*got[3].frame, 5, 5), {0, 100, 200}, "RGB order turned into BGR");
}

// The real grid: looks at the frame rate although the feed sends only now and then, and none
// after stop().
TEST(ScreenFrameHandoff, TheGridRunsAtTheFrameRateWhileTheFeedIsSlow) {
  auto handoff = std::make_shared<ScreenFrameHandoff>(config(32, 18, 50));
  std::atomic<int> looks{0}, complete{0};
  auto queue = SerialQueue::make("test.frames");
  handoff->start(queue, [&](PixelBufferRef f, FrameStatus s) {
    looks.fetch_add(1);
    if (s == FrameStatus::complete && f) complete.fetch_add(1);
  });
  SolidPicture picture(32, 18, 1, 2, 3);
  for (int i = 0; i < 3; ++i) {
    handoff->offer(picture.picture);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  handoff->stop();
  queue->sync([] {});
  const int looksAtStop = looks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(looks.load(), looksAtStop);
  // 0.6 s at 50 looks a second: about 30 (a loose bound: the machine may be busy).
  EXPECT_GE(looksAtStop, 10);
  EXPECT_EQ(complete.load(), 3);
}

}  // namespace
}  // namespace orbelline
