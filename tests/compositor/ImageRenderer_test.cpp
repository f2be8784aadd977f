#include "compositor/ImageRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "compositor/LiveCompositor.h"

using namespace orbelline;

namespace {

struct Bgra {
  int b, g, r, a;
};

std::ostream& operator<<(std::ostream& out, const Bgra& p) {
  return out << "(b " << p.b << ", g " << p.g << ", r " << p.r << ", a " << p.a << ")";
}

// Solid frames of each pixel format. YUV values are chosen so the BT.601 limited-range result is
// known: Y 145, U 54, V 34 is about (b 0, g 200, r 0) ... computed below from the same formula.
PixelBufferRef solidFrame(PixelFormat format, int width, int height, Bgra bgra, int y = 0, int u = 0, int v = 0) {
  auto frame = PixelBuffer::allocate(format, width, height);
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  switch (format) {
    case PixelFormat::bgra:
      for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x) {
          uint8_t* p = frame->planes[0] + row * frame->strides[0] + 4 * x;
          p[0] = uint8_t(bgra.b), p[1] = uint8_t(bgra.g), p[2] = uint8_t(bgra.r), p[3] = 0;
        }
      }
      break;
    case PixelFormat::nv12:
      for (int row = 0; row < height; ++row) memset(frame->planes[0] + row * frame->strides[0], y, width);
      for (int row = 0; row < ch; ++row) {
        for (int x = 0; x < cw; ++x) {
          frame->planes[1][row * frame->strides[1] + 2 * x] = uint8_t(u);
          frame->planes[1][row * frame->strides[1] + 2 * x + 1] = uint8_t(v);
        }
      }
      break;
    case PixelFormat::i420:
      for (int row = 0; row < height; ++row) memset(frame->planes[0] + row * frame->strides[0], y, width);
      for (int row = 0; row < ch; ++row) {
        memset(frame->planes[1] + row * frame->strides[1], u, cw);
        memset(frame->planes[2] + row * frame->strides[2], v, cw);
      }
      break;
    case PixelFormat::yuyv:
      for (int row = 0; row < height; ++row) {
        for (int x = 0; x < cw; ++x) {
          uint8_t* p = frame->planes[0] + row * frame->strides[0] + 4 * x;
          p[0] = uint8_t(y), p[1] = uint8_t(u), p[2] = uint8_t(y), p[3] = uint8_t(v);
        }
      }
      break;
  }
  return frame;
}

Bgra bt601(int y, int u, int v) {
  auto clamp = [](double value) { return int(std::lround(std::clamp(value, 0.0, 255.0))); };
  const double luma = 1.164 * (y - 16);
  return {clamp(luma + 2.018 * (u - 128)), clamp(luma - 0.813 * (v - 128) - 0.391 * (u - 128)),
          clamp(luma + 1.596 * (v - 128)), 255};
}

// A rendered picture addressed in image coordinates (origin bottom-left).
struct Picture {
  PixelBufferRef frame;
  Bgra at(double x, double y) const {
    const int col = int(std::floor(x)), row = frame->height - 1 - int(std::floor(y));
    const uint8_t* p = frame->planes[0] + row * frame->strides[0] + 4 * col;
    return {p[0], p[1], p[2], p[3]};
  }
};

Picture render(const Image& image, int width, int height) {
  ImageRenderer renderer;
  Picture picture{PixelBuffer::allocate(PixelFormat::bgra, width, height)};
  EXPECT_TRUE(renderer.render(image, {0, 0, double(width), double(height)}, *picture.frame));
  return picture;
}

void expectNear(const Bgra& actual, const Bgra& expected, int tolerance = 3) {
  EXPECT_LE(std::abs(actual.b - expected.b), tolerance) << actual << " vs " << expected;
  EXPECT_LE(std::abs(actual.g - expected.g), tolerance) << actual << " vs " << expected;
  EXPECT_LE(std::abs(actual.r - expected.r), tolerance) << actual << " vs " << expected;
  EXPECT_LE(std::abs(actual.a - expected.a), tolerance) << actual << " vs " << expected;
}

const Bgra kRed{0, 0, 200, 255};
const Bgra kBlack{0, 0, 0, 255};

}  // namespace

TEST(ImageRenderer, EveryFrameFormatScalesAndConverts) {
  const int y = 120, u = 90, v = 160;
  const Bgra yuvColor = bt601(y, u, v);
  struct Case {
    PixelFormat format;
    Bgra expected;
  };
  for (const Case& c : {Case{PixelFormat::bgra, kRed}, Case{PixelFormat::nv12, yuvColor},
                        Case{PixelFormat::i420, yuvColor}, Case{PixelFormat::yuyv, yuvColor}}) {
    SCOPED_TRACE(int(c.format));
    const Image source = Image::fromPixelBuffer(solidFrame(c.format, 64, 36, kRed, y, u, v));
    for (const RectF& rect : {RectF{0, 0, 64, 36}, RectF{10, 7, 31, 17}, RectF{-5, -3, 150, 90}}) {
      const Picture picture = render(LiveCompositor::place(source, rect, true), 80, 50);
      const RectF shown = rect.intersected({0, 0, 80, 50});
      expectNear(picture.at(shown.midX(), shown.midY()), c.expected);
      if (rect.x > 0) expectNear(picture.at(rect.x - 1, rect.midY()), {0, 0, 0, 0}, 0);
    }
  }
}

TEST(ImageRenderer, YuvColourSpaces) {
  // Full-range (decoded MJPEG) black and white stay black and white; read as limited range they
  // would clip. Limited-range Y 16 is black either way.
  const auto frame = solidFrame(PixelFormat::i420, 32, 18, {}, 16, 128, 128);
  expectNear(render(Image::fromPixelBuffer(frame), 32, 18).at(16, 9), kBlack);
  expectNear(render(Image::fromPixelBuffer(frame, YuvColorSpace::jpeg), 32, 18).at(16, 9), {16, 16, 16, 255});
  const auto white = solidFrame(PixelFormat::nv12, 32, 18, {}, 235, 128, 128);
  expectNear(render(Image::fromPixelBuffer(white, YuvColorSpace::bt709), 32, 18).at(16, 9), {255, 255, 255, 255});
  expectNear(render(Image::fromPixelBuffer(white, YuvColorSpace::jpeg), 32, 18).at(16, 9), {235, 235, 235, 255});
}

TEST(ImageRenderer, ConstantColoursCropsAndOver) {
  const Image blue = Image::constantColor({0, 0, 1, 1}).cropped({10, 10, 20, 20});
  const Image halfWhite = Image::constantColor(ColorF::white(0.5)).cropped({20, 20, 20, 20});
  const Picture picture = render(halfWhite.over(blue), 50, 50);
  expectNear(picture.at(15, 15), {255, 0, 0, 255});
  expectNear(picture.at(25, 25), {255, 128, 128, 255});
  expectNear(picture.at(35, 35), {128, 128, 128, 128});
  expectNear(picture.at(5, 5), {0, 0, 0, 0}, 0);
}

TEST(ImageRenderer, RoundedRectangleIsAntiAliasedAndCornered) {
  const Image rect = Image::roundedRectangle({10, 10, 60, 40}, 10, ColorF::white());
  const Picture picture = render(rect, 80, 60);
  expectNear(picture.at(40, 30), {255, 255, 255, 255}, 0);
  expectNear(picture.at(10.5, 10.5), {0, 0, 0, 0}, 0);      // cut corner
  expectNear(picture.at(10.5, 30), {255, 255, 255, 255}, 0);  // straight edge, whole pixels
  const Bgra rim = picture.at(12.5, 13.5);                     // on the arc
  EXPECT_GT(rim.a, 0);
  EXPECT_LT(rim.a, 255);
}

TEST(ImageRenderer, TransparentPixelsLeaveThePictureExactlyAsItWas) {
  // A decoration bitmap's transparent margin must not outline itself on the picture beneath.
  QImage margin(30, 20, QImage::Format_ARGB32_Premultiplied);
  margin.fill(Qt::transparent);
  margin.setPixel(15, 10, qRgba(0, 0, 0, 128));
  const Image red = Image::fromPixelBuffer(solidFrame(PixelFormat::bgra, 40, 30, {0, 0, 190, 0}));
  const Picture picture = render(Image::fromBitmap(margin, 5, 5).over(red), 40, 30);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      if (x == 20 && y == 14) continue;  // the one shaded pixel (bitmap row 10 counts from the top)
      expectNear(picture.at(x, y), {0, 0, 190, 255}, 0);
    }
  }
  EXPECT_LT(picture.at(20, 14).r, 120);
}

TEST(ImageRenderer, DissolveMixesLinearly) {
  const Image red = Image::fromPixelBuffer(solidFrame(PixelFormat::bgra, 40, 30, kRed));
  const Image black = Image::constantColor(ColorF::black()).cropped({0, 0, 40, 30});
  expectNear(render(red.dissolved(black, 0.25), 40, 30).at(20, 15), {0, 0, 150, 255});
  expectNear(render(red.dissolved(black, 0.25).scaled(0.5, 0.5), 20, 15).at(10, 7), {0, 0, 150, 255});
}

TEST(ImageRenderer, GaussianBlurSpreadsAndKeepsTheAmount) {
  const Image square = Image::constantColor(ColorF::white()).cropped({40, 40, 20, 20});
  const Picture blurred = render(square.gaussianBlurred(4), 100, 100);
  EXPECT_NEAR(blurred.at(50, 50).a, 255, 12);
  const Bgra edge = blurred.at(40, 50);  // on the edge: about half
  EXPECT_NEAR(edge.a, 128, 20);
  EXPECT_GT(blurred.at(35, 50).a, 5);  // spread out
  EXPECT_EQ(blurred.at(20, 50).a, 0);
  long total = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) total += blurred.at(x, y).a;
  }
  EXPECT_NEAR(total / 255.0, 400, 16);
}

TEST(ImageRenderer, BlendWithAnyMask) {
  // A rectangular (not rounded) mask with half alpha takes the intermediate-bitmap path.
  const Image red = Image::fromPixelBuffer(solidFrame(PixelFormat::bgra, 40, 40, kRed));
  const Image black = Image::constantColor(ColorF::black()).cropped({0, 0, 40, 40});
  const Image mask = Image::constantColor(ColorF::white(0.5)).cropped({10, 10, 20, 20});
  const Picture picture = render(red.blendedWithMask(black, mask), 40, 40);
  expectNear(picture.at(20, 20), {0, 0, 100, 255});
  expectNear(picture.at(5, 5), kBlack);
}

TEST(ImageRenderer, ComposedFramePixels) {
  // A 400x225 output: screen red, camera green (NV12); the small picture sits bottom right.
  const int width = 400, height = 225;
  const Image screen = Image::fromPixelBuffer(solidFrame(PixelFormat::bgra, 160, 90, kRed));
  const int y = 145, u = 54, v = 34;
  const Bgra green = bt601(y, u, v);
  const Image camera = Image::fromPixelBuffer(solidFrame(PixelFormat::nv12, 128, 72, {}, y, u, v));
  LiveCompositor compositor(width, height, std::make_shared<ImageRenderer>());
  const Picture settled = render(compositor.compose(screen, camera, Layout{}, 0.04), width, height);
  const RectF pip = *compositor.pipRect();  // (270, 10, 120, 67.5)
  expectNear(settled.at(pip.midX(), pip.midY()), green);
  expectNear(settled.at(20, 200), kRed);
  // The rectangle's own corner lies outside the rounded picture (border and screen show), and just
  // beyond the border's rounded corner only the screen shows.
  const Bgra corner = settled.at(pip.maxX() - 0.5, pip.maxY() - 0.5);
  EXPECT_GT(corner.r, 150) << corner;
  const Bgra outside = settled.at(pip.maxX() + 1.5, pip.maxY() + 1.5);
  EXPECT_GT(outside.r, 170) << outside;
  EXPECT_LT(outside.g, 30) << outside;
  // The border just outside the picture's edge is light; the shadow darkens below it.
  const Bgra border = settled.at(pip.midX(), pip.maxY() + 1);
  EXPECT_GT(border.g, 180) << border;
  const Bgra shadow = settled.at(pip.midX(), pip.y - 4);
  EXPECT_LT(shadow.r, 180) << shadow;
  EXPECT_GT(shadow.r, 40) << shadow;
  EXPECT_EQ(settled.at(5, 5).a, 255);

  // Every pixel: the camera inside the rounded picture, the screen away from the decoration (libyuv's
  // bilinear enlargement may lose 1%). Once settled (cached blurred shadow) and once gliding (ring
  // and hard shadow drawn each frame), so no pixel a later layer was to paint is left out.
  auto expectWholeFrame = [&](const Picture& picture, const RectF& at, double reach) {
    const double inset = LiveCompositor::cornerRadius(at) + 1;
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Bgra p = picture.at(x + 0.5, y + 0.5);
        const bool inside = at.grownBy(-inset).contains({x + 0.0, y + 0.0, 1, 1}, 0) ||
                            (x >= at.x + 1 && x + 1 <= at.maxX() - 1 && y >= at.y + inset && y + 1 <= at.maxY() - inset);
        const bool away = !at.grownBy(reach).intersected({x + 0.0, y + 0.0, 1, 1}).width;
        if (inside && (std::abs(p.g - green.g) > 3 || std::abs(p.r - green.r) > 3)) ++wrong;
        if (away && (std::abs(p.r - kRed.r) > 3 || p.g > 3 || p.b > 3 || p.a != 255)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  };
  expectWholeFrame(settled, pip, 20 * compositor.borderWidth());
  Layout elsewhere;
  elsewhere.corner = Layout::Corner::topLeft;
  const Picture moving = render(compositor.compose(screen, camera, elsewhere, 0.04), width, height);
  ASSERT_FALSE(compositor.pipSettled());
  expectWholeFrame(moving, *compositor.pipRect(), 3 * compositor.borderWidth());
  for (int i = 0; i < 60; ++i) compositor.compose(screen, camera, Layout{}, 0.04);

  // Mid cross-fade both arrangements show, weighted by the smoothstep of mix.
  Layout cameraMain;
  cameraMain.main = Layout::Main::camera;
  const Picture mid = render(compositor.compose(screen, camera, cameraMain, 0.35 / 2), width, height);
  const double s = compositor.fadeFraction();
  EXPECT_NEAR(s, 0.5, 1e-9);
  const Bgra mixed = mid.at(20, 200);
  expectNear(mixed, {int(green.b * s), int(green.g * s + 0.5), int(kRed.r * (1 - s) + green.r * s), 255}, 4);

  // The preview is the same picture scaled down.
  const Image full = compositor.compose(screen, camera, cameraMain, 1);
  ImageRenderer renderer;
  const QImage preview = renderer.renderImage(full.scaled(0.3, 0.3), {0, 0, 120, 67.5});
  ASSERT_EQ(preview.size(), QSize(120, 68));
  const QRgb centre = preview.pixel(60, 34);
  EXPECT_NEAR(qGreen(centre), green.g, 4);
  EXPECT_EQ(qAlpha(centre), 255);
}

TEST(ImageRenderer, RejectsAMismatchedOutput) {
  ImageRenderer renderer;
  auto frame = PixelBuffer::allocate(PixelFormat::bgra, 10, 10);
  EXPECT_FALSE(renderer.render(Image(), {0, 0, 11, 10}, *frame));
  auto nv12 = PixelBuffer::allocate(PixelFormat::nv12, 10, 10);
  EXPECT_FALSE(renderer.render(Image(), {0, 0, 10, 10}, *nv12));
  EXPECT_TRUE(renderer.renderImage(Image(), {0, 0, 0, 5}).isNull());
}
