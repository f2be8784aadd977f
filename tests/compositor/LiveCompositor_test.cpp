#include "compositor/LiveCompositor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace orbelline;
using Corner = Layout::Corner;
using Size = Layout::Size;

namespace {

PixelBufferRef solidBgra(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
  auto frame = PixelBuffer::allocate(PixelFormat::bgra, width, height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = frame->planes[0] + y * frame->strides[0];
    for (int x = 0; x < width; ++x) {
      row[4 * x] = b;
      row[4 * x + 1] = g;
      row[4 * x + 2] = r;
      row[4 * x + 3] = 0;  // X servers leave the alpha byte undefined
    }
  }
  return frame;
}

void expectRect(const RectF& actual, const RectF& expected, double tolerance = 1e-9) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.width, expected.width, tolerance);
  EXPECT_NEAR(actual.height, expected.height, tolerance);
}

struct Fixture {
  std::shared_ptr<ImageRenderer> renderer = std::make_shared<ImageRenderer>();
  LiveCompositor compositor;
  Image screen = Image::fromPixelBuffer(solidBgra(64, 36, 0, 0, 200));
  Image camera = Image::fromPixelBuffer(solidBgra(64, 36, 0, 200, 0));
  Fixture(int width = 1920, int height = 1080) : compositor(width, height, renderer) {}
};

}  // namespace

TEST(LiveCompositor, FullHdMediumBottomRightGeometry) {
  Fixture f;
  f.compositor.compose(f.screen, f.camera, Layout{}, 1.0 / 30);
  ASSERT_TRUE(f.compositor.pipRect());
  expectRect(*f.compositor.pipRect(), {1296, 48, 576, 324});
  EXPECT_NEAR(LiveCompositor::cornerRadius(*f.compositor.pipRect()), 25.92, 1e-9);
  EXPECT_NEAR(f.compositor.borderWidth(), 4.224, 1e-9);
  // The first frame starts on its target, so it is settled and the blurred shadow is cached at once.
  EXPECT_TRUE(f.compositor.pipSettled());
  ASSERT_TRUE(f.compositor.decorationRect());
  expectRect(*f.compositor.decorationRect(), {1296, 48, 576, 324});
  EXPECT_EQ(f.compositor.mix(), 0);
}

TEST(LiveCompositor, PipFramePlacesEveryCornerAndSize) {
  Fixture f;
  struct Case {
    Corner corner;
    Size size;
    double aspect;
    RectF expected;
  };
  const double m = 48;
  const Case cases[] = {
      {Corner::topLeft, Size::small, 16.0 / 9, {m, 1080 - m - 237.6, 422.4, 237.6}},
      {Corner::topRight, Size::large, 16.0 / 9, {1920 - m - 729.6, 1080 - m - 410.4, 729.6, 410.4}},
      {Corner::bottomLeft, Size::medium, 16.0 / 9, {m, m, 576, 324}},
      {Corner::bottomRight, Size::medium, 1920.0 / 1080, {1296, 48, 576, 324}},
      {Corner::topRight, Size::medium, 1662.0 / 1080, {1920 - m - 576, 1080 - m - 576 / (1662.0 / 1080), 576, 576 / (1662.0 / 1080)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(textValue(c.corner)) + " " + std::string(textValue(c.size)));
    expectRect(f.compositor.pipFrame(c.corner, c.size, c.aspect), c.expected, 1e-9);
  }
  // The border never gets thinner than 2 pixels.
  EXPECT_EQ(LiveCompositor(640, 360, nullptr).borderWidth(), 2);
}

TEST(LiveCompositor, CornerChangeGlidesAThirdPerFrameAndSnaps) {
  Fixture f;
  Layout layout;
  f.compositor.compose(f.screen, f.camera, layout, 0.04);
  const RectF start = *f.compositor.pipRect();
  layout.corner = Corner::bottomLeft;
  const RectF goal = f.compositor.pipFrame(Corner::bottomLeft, Size::medium, 16.0 / 9);

  f.compositor.compose(f.screen, f.camera, layout, 0.04);
  EXPECT_NEAR(f.compositor.pipRect()->x, start.x + (goal.x - start.x) / 3, 1e-9);
  EXPECT_FALSE(f.compositor.pipSettled());

  double remaining = (goal.x - start.x) * 2 / 3;
  int frames = 1;
  while (!f.compositor.pipSettled() && frames < 100) {
    f.compositor.compose(f.screen, f.camera, layout, 0.04);
    ++frames;
    remaining *= 2.0 / 3;
    if (!f.compositor.pipSettled()) {
      EXPECT_NEAR(f.compositor.pipRect()->x, goal.x - remaining, 1e-6);
    }
  }
  // 1248 pixels shrink by 2/3 a frame until under half a pixel: 20 frames.
  EXPECT_EQ(frames, 20);
  expectRect(*f.compositor.pipRect(), goal, 0);
  ASSERT_TRUE(f.compositor.decorationRect());
  expectRect(*f.compositor.decorationRect(), goal, 0);
}

TEST(LiveCompositor, GlidingUsesTheCheapShadowAndKeepsTheCache) {
  Fixture f;
  Layout layout;
  f.compositor.compose(f.screen, f.camera, layout, 0.04);
  layout.size = Size::large;
  f.compositor.compose(f.screen, f.camera, layout, 0.04);
  EXPECT_FALSE(f.compositor.pipSettled());
  // Still the rectangle of the old resting place: moving frames never render the blur.
  expectRect(*f.compositor.decorationRect(), {1296, 48, 576, 324});
}

TEST(LiveCompositor, SwitchingMainAtABottomCornerSnapsTheHeightAtMidFade) {
  Fixture f(1662, 1080);
  Layout layout;
  f.compositor.compose(f.screen, f.camera, layout, 0.04);
  layout.main = Layout::Main::camera;
  const double cameraMainHeight = 0.30 * 1662 / (1662.0 / 1080);
  bool sawSwitch = false;
  for (int i = 0; i < 10; ++i) {
    const double before = f.compositor.mix();
    f.compositor.compose(f.screen, f.camera, layout, 0.04);
    if (before < 0.5 && f.compositor.mix() >= 0.5) {
      sawSwitch = true;
      EXPECT_TRUE(f.compositor.pipSettled());
      EXPECT_NEAR(f.compositor.pipRect()->height, cameraMainHeight, 1e-9);
    }
  }
  EXPECT_TRUE(sawSwitch);
}

TEST(LiveCompositor, SwitchingMainAtATopCornerGlides) {
  Fixture f(1662, 1080);
  Layout layout;
  layout.corner = Corner::topRight;
  f.compositor.compose(f.screen, f.camera, layout, 0.04);
  layout.main = Layout::Main::camera;
  while (f.compositor.mix() < 0.5) f.compositor.compose(f.screen, f.camera, layout, 0.04);
  EXPECT_FALSE(f.compositor.pipSettled());
  const RectF goal = f.compositor.pipFrame(Corner::topRight, Size::medium, 1662.0 / 1080);
  EXPECT_GT(std::abs(f.compositor.pipRect()->y - goal.y), 0.5);
}

TEST(LiveCompositor, CrossFadeFollowsDt) {
  struct Case {
    const char* name;
    bool screen, camera;
    Layout::Main main;
    double dt;
    std::vector<double> mixes;  // after each call
  };
  const double step = 0.1 / 0.35;
  const Case cases[] = {
      {"camera main", true, true, Layout::Main::camera, 0.1, {step, 2 * step, 3 * step, 1, 1}},
      {"only camera, screen asked for", false, true, Layout::Main::screen, 0.1, {step, 2 * step, 3 * step, 1}},
      {"no camera stays on screen", true, false, Layout::Main::camera, 0.1, {0, 0}},
      {"nothing at all", false, false, Layout::Main::camera, 0.1, {0}},
      {"one long dt completes the fade", true, true, Layout::Main::camera, 0.35, {1}},
      {"the engine's cap needs two", true, true, Layout::Main::camera, 0.2, {0.2 / 0.35, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Layout layout;
    layout.main = c.main;
    for (double expected : c.mixes) {
      f.compositor.compose(c.screen ? std::optional(f.screen) : std::nullopt,
                           c.camera ? std::optional(f.camera) : std::nullopt, layout, c.dt);
      EXPECT_NEAR(f.compositor.mix(), expected, 1e-12);
    }
  }
  // And back: the fade returns at the same pace, and its weight is a smoothstep of mix.
  Fixture f;
  Layout layout;
  layout.main = Layout::Main::camera;
  f.compositor.compose(f.screen, f.camera, layout, 1);
  layout.main = Layout::Main::screen;
  f.compositor.compose(f.screen, f.camera, layout, 0.35 / 4);
  EXPECT_NEAR(f.compositor.mix(), 0.75, 1e-12);
  EXPECT_NEAR(f.compositor.fadeFraction(), 0.75 * 0.75 * (3 - 1.5), 1e-12);
  f.compositor.compose(f.screen, f.camera, layout, -1);
  EXPECT_NEAR(f.compositor.mix(), 0.75, 1e-12);
}

TEST(LiveCompositor, PipOffKeepsGlidingAndDrawsNoDecoration) {
  Fixture f;
  Layout layout;
  layout.pipOn = false;
  f.compositor.compose(f.screen, f.camera, layout, 0.04);
  EXPECT_FALSE(f.compositor.decorationRect());
  layout.corner = Corner::topLeft;
  for (int i = 0; i < 40; ++i) f.compositor.compose(f.screen, f.camera, layout, 0.04);
  const RectF goal = f.compositor.pipFrame(Corner::topLeft, Size::medium, 16.0 / 9);
  expectRect(*f.compositor.pipRect(), goal, 0);
  EXPECT_FALSE(f.compositor.decorationRect());
  layout.pipOn = true;
  f.compositor.compose(f.screen, f.camera, layout, 0.04);
  expectRect(*f.compositor.decorationRect(), goal, 0);
}

TEST(LiveCompositor, OutputAlwaysCoversTheFrame) {
  Fixture f(320, 180);
  const Image empty;
  EXPECT_TRUE(LiveCompositor::place(empty, {0, 0, 320, 180}, true).isEmpty());
  EXPECT_EQ(LiveCompositor::place(empty, {0, 0, 320, 180}, false).extent(), RectF{});
  const std::optional<Image> none;
  for (const auto& [screen, camera] : {std::pair{none, none}, std::pair{std::optional(empty), none},
                                       std::pair{std::optional(empty), std::optional(empty)},
                                       std::pair{std::optional(f.screen), std::optional(f.camera)}}) {
    const Image output = f.compositor.compose(screen, camera, Layout{}, 0.1);
    EXPECT_EQ(output.extent(), (RectF{0, 0, 320, 180}));
  }
}

// A 4:3 screen as the main picture of a 16:9 output is fitted (black bars left and right, nothing
// cut); a 4:3 camera as the small picture fills its 16:9 box (top and bottom cut, no bars).
TEST(LiveCompositor, FourByThreePicturesAreFittedAsMainAndFilledAsSmallPicture) {
  Fixture f(320, 180);
  // The camera: blue bands of one eighth at the top and the bottom, green between. Filling a
  // 16:9 box cuts exactly one eighth off each side, so the small picture shows green only.
  auto camera = solidBgra(160, 120, 0, 200, 0);
  for (int y : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) {
    for (int row : {y, 119 - y}) {
      uint8_t* pixels = camera->planes[0] + row * camera->strides[0];
      for (int x = 0; x < 160; ++x) pixels[4 * x] = 200, pixels[4 * x + 1] = 0;
    }
  }
  const Image output = f.compositor.compose(Image::fromPixelBuffer(solidBgra(160, 120, 0, 0, 200)),
                                            Image::fromPixelBuffer(camera), Layout{}, 1.0 / 30);
  auto frame = PixelBuffer::allocate(PixelFormat::bgra, 320, 180);
  ASSERT_TRUE(f.renderer->render(output, {0, 0, 320, 180}, *frame));
  // Blue, green, red of the pixel at x and y counted from the top row.
  auto at = [&](int x, int y) {
    const uint8_t* p = frame->planes[0] + y * frame->strides[0] + 4 * x;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  using Bgr = std::array<int, 3>;
  // The screen: 240 pixels wide in the middle, bars of 40 on either side.
  EXPECT_EQ(at(20, 90), (Bgr{0, 0, 0}));
  EXPECT_EQ(at(300, 30), (Bgr{0, 0, 0}));
  EXPECT_EQ(at(45, 30), (Bgr{0, 0, 200}));
  EXPECT_EQ(at(160, 60), (Bgr{0, 0, 200}));
  // The small picture, bottom right: its box from its geometry, looked at a few pixels inside
  // each edge (the rounded corners and the ring stay outside these points).
  ASSERT_TRUE(f.compositor.pipRect());
  const RectF pip = *f.compositor.pipRect();
  const int left = static_cast<int>(std::ceil(pip.x)), right = static_cast<int>(pip.x + pip.width) - 1;
  const int top = 180 - static_cast<int>(pip.y + pip.height), bottom = 179 - static_cast<int>(std::ceil(pip.y));
  const int midX = (left + right) / 2, midY = (top + bottom) / 2;
  for (const auto& [x, y] : {std::pair{midX, top + 2}, std::pair{midX, bottom - 2},
                             std::pair{left + 2, midY}, std::pair{right - 2, midY},
                             std::pair{midX, midY}}) {
    const Bgr pixel = at(x, y);
    EXPECT_LT(pixel[0], 30) << x << "," << y;   // no blue band: cut off
    EXPECT_GT(pixel[1], 170) << x << "," << y;  // green
  }
}
