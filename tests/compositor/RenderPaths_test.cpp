// The renderer's fast paths against plain references: a dissolve drawn band by band against its two
// sides rendered whole and mixed afterwards, and pictures scaled row by row against libyuv's
// whole-picture conversion and bilinear scaler (what the renderer used before).
#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstdlib>
#include <vector>

#include "compositor/ImageRenderer.h"
#include "compositor/LiveCompositor.h"

using namespace orbelline;

namespace {

// Every plane filled with a pattern that changes in both directions (so a shifted row or column
// shows) and spans most of the value range.
PixelBufferRef patternFrame(PixelFormat format, int width, int height, int seed) {
  auto frame = PixelBuffer::allocate(format, width, height);
  for (int p = 0; p < frame->planeCount; ++p) {
    const int rows = p == 0 ? height : (height + 1) / 2;
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = frame->planes[p] + static_cast<ptrdiff_t>(y) * frame->strides[p];
      for (int x = 0; x < frame->strides[p]; ++x) row[x] = uint8_t(16 + (x * 7 + y * 13 + seed * 31 + p * 50) % 224);
    }
  }
  return frame;
}

std::vector<uint8_t> renderBytes(const Image& image, int width, int height) {
  ImageRenderer renderer;
  auto frame = PixelBuffer::allocate(PixelFormat::bgra, width, height);
  EXPECT_TRUE(renderer.render(image, {0, 0, double(width), double(height)}, *frame));
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    std::copy_n(frame->planes[0] + static_cast<ptrdiff_t>(y) * frame->strides[0], width * 4, bytes.data() + y * width * 4);
  }
  return bytes;
}

// Largest difference of any channel, and where.
struct Difference {
  int most = 0;
  size_t at = 0;
};

Difference compare(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
  Difference difference;
  for (size_t i = 0; i < actual.size(); ++i) {
    const int d = std::abs(actual[i] - expected[i]);
    if (d > difference.most) difference = {d, i};
  }
  return difference;
}

// One side of a cross-fade as the compositor builds it: a main picture filling or fitted to the
// frame over black, and a small picture in a rounded mask with a ring, at a fractional place.
Image arrangement(const Image& main, bool fill, const Image& small, const RectF& frame, const RectF& pip) {
  const double radius = LiveCompositor::cornerRadius(pip);
  const Image backdrop = LiveCompositor::place(main, frame, fill).over(Image::constantColor(ColorF::black()).cropped(frame));
  const Image ring = Image::roundedRectangle(pip.grownBy(2), radius + 2, ColorF::white(0.9));
  const Image mask = Image::roundedRectangle(pip, radius, ColorF::white());
  return LiveCompositor::place(small, pip, true).blendedWithMask(ring.over(backdrop), mask).cropped(frame);
}

}  // namespace

TEST(RenderPaths, DissolveInBandsEqualsTwoWholeFramesMixed) {
  // An output whose height is no multiple of the band height; the small picture starts at an odd,
  // fractional row so bands cut its chroma rows at both parities.
  const int width = 212, height = 123;
  const RectF frame{0, 0, double(width), double(height)};
  const RectF pip{141.3, 8.6, 61.5, 34.7};
  struct Case {
    const char* name;
    PixelFormat cameraFormat;
  };
  for (const Case& c : {Case{"nv12", PixelFormat::nv12}, Case{"yuyv", PixelFormat::yuyv}, Case{"i420", PixelFormat::i420}}) {
    SCOPED_TRACE(c.name);
    // The screen at the output size (alpha bytes meaningless) and a camera that is enlarged as the
    // main picture and reduced as the small one.
    const Image screen = Image::fromPixelBuffer(patternFrame(PixelFormat::bgra, width, height, 1));
    const Image camera = Image::fromPixelBuffer(patternFrame(c.cameraFormat, 96, 54, 2));
    const Image cameraSide = arrangement(camera, true, screen, frame, pip);
    const Image screenSide = arrangement(screen, false, camera, frame, pip);
    for (double time : {0.5, 0.2}) {
      SCOPED_TRACE(time);
      const std::vector<uint8_t> a = renderBytes(cameraSide, width, height);
      const std::vector<uint8_t> b = renderBytes(screenSide, width, height);
      std::vector<uint8_t> mixed(a.size());
      libyuv::ARGBInterpolate(a.data(), width * 4, b.data(), width * 4, mixed.data(), width * 4, width, height,
                              static_cast<int>(time * 256 + 0.5));
      const Difference d = compare(renderBytes(cameraSide.dissolved(screenSide, time), width, height), mixed);
      EXPECT_LE(d.most, 1) << "at pixel " << d.at / 4 % width << ", " << d.at / 4 / width;

      // Over a backdrop (the dissolve is not the first layer drawn) with transparent parts: the mix,
      // then source-over.
      const Image partA = camera.scaled(1.7, 1.7).cropped({0, 0, 150, 90});
      const Image partB = screen.cropped({40, 30, 172, 93});
      const Image backdrop = Image::constantColor(ColorF{0.2, 0.4, 0.8, 1}).cropped(frame);
      const std::vector<uint8_t> pa = renderBytes(partA, width, height), pb = renderBytes(partB, width, height);
      const std::vector<uint8_t> under = renderBytes(backdrop, width, height);
      std::vector<uint8_t> expected(pa.size());
      libyuv::ARGBInterpolate(pa.data(), width * 4, pb.data(), width * 4, expected.data(), width * 4, width, height,
                              static_cast<int>(time * 256 + 0.5));
      for (size_t i = 0; i < expected.size(); i += 4) {
        const int alpha = expected[i + 3];
        for (int ch = 0; ch < 4; ++ch) expected[i + ch] = uint8_t(expected[i + ch] + (under[i + ch] * (255 - alpha) + 127) / 255);
      }
      const Difference over = compare(renderBytes(partA.dissolved(partB, time).over(backdrop), width, height), expected);
      EXPECT_LE(over.most, 2) << "at pixel " << over.at / 4 % width << ", " << over.at / 4 / width;

      // A side holding a blur is drawn whole (a band would render the blur again each time).
      const Image blurred = cameraSide.gaussianBlurred(3).cropped(frame);
      const std::vector<uint8_t> pblur = renderBytes(blurred, width, height);
      libyuv::ARGBInterpolate(pblur.data(), width * 4, b.data(), width * 4, mixed.data(), width * 4, width, height,
                              static_cast<int>(time * 256 + 0.5));
      const Difference whole = compare(renderBytes(blurred.dissolved(screenSide, time), width, height), mixed);
      EXPECT_LE(whole.most, 1) << "at pixel " << whole.at / 4 % width << ", " << whole.at / 4 / width;
    }
  }
}

TEST(RenderPaths, ScalingByRowsEqualsLibyuvBilinear) {
  struct Case {
    PixelFormat format;
    int srcW, srcH, destW, destH;
  };
  const Case cases[] = {
      {PixelFormat::nv12, 1280, 720, 1920, 1080},  // a camera filling a 1080p frame
      {PixelFormat::nv12, 64, 36, 173, 97},        // odd result sizes
      {PixelFormat::i420, 50, 30, 51, 31},         // hardly enlarged
      {PixelFormat::bgra, 37, 21, 200, 120},       // more than 4x
      {PixelFormat::yuyv, 96, 54, 160, 90},
      {PixelFormat::bgra, 3024, 1964, 1662, 1080},  // a large display fitted to 1080 lines
      {PixelFormat::i420, 640, 360, 576, 324},      // a halved camera to a small picture
      {PixelFormat::nv12, 90, 50, 45, 27},          // exactly half the width
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.format) << " " << c.srcW << "x" << c.srcH << " to " << c.destW << "x"
                                    << c.destH);
    const PixelBufferRef source = patternFrame(c.format, c.srcW, c.srcH, 3);
    // Reference: the whole source converted, then libyuv's bilinear scaler.
    std::vector<uint8_t> converted(static_cast<size_t>(c.srcW) * c.srcH * 4);
    const int stride = c.srcW * 4;
    switch (c.format) {
      case PixelFormat::nv12:
        libyuv::NV12ToARGB(source->planes[0], source->strides[0], source->planes[1], source->strides[1],
                           converted.data(), stride, c.srcW, c.srcH);
        break;
      case PixelFormat::i420:
        libyuv::I420ToARGB(source->planes[0], source->strides[0], source->planes[1], source->strides[1],
                           source->planes[2], source->strides[2], converted.data(), stride, c.srcW, c.srcH);
        break;
      case PixelFormat::yuyv: {
        // The renderer unpacks the packed format to planar 4:2:0 first.
        auto planar = PixelBuffer::allocate(PixelFormat::i420, c.srcW, c.srcH);
        libyuv::YUY2ToI420(source->planes[0], source->strides[0], planar->planes[0], planar->strides[0],
                           planar->planes[1], planar->strides[1], planar->planes[2], planar->strides[2], c.srcW,
                           c.srcH);
        libyuv::I420ToARGB(planar->planes[0], planar->strides[0], planar->planes[1], planar->strides[1],
                           planar->planes[2], planar->strides[2], converted.data(), stride, c.srcW, c.srcH);
        break;
      }
      case PixelFormat::bgra:
        libyuv::ARGBCopy(source->planes[0], source->strides[0], converted.data(), stride, c.srcW, c.srcH);
        for (size_t i = 3; i < converted.size(); i += 4) converted[i] = 255;
        break;
    }
    std::vector<uint8_t> expected(static_cast<size_t>(c.destW) * c.destH * 4);
    libyuv::ARGBScale(converted.data(), stride, c.srcW, c.srcH, expected.data(), c.destW * 4, c.destW, c.destH,
                      libyuv::kFilterBilinear);
    const Image enlarged = Image::fromPixelBuffer(source).scaled(double(c.destW) / c.srcW, double(c.destH) / c.srcH);
    std::vector<uint8_t> got = renderBytes(enlarged, c.destW, c.destH);
    // libyuv's column weights sum to 127/128 and it truncates: its results are up to three levels
    // darker, alpha too.
    int notOpaque = 0;
    for (size_t i = 3; i < got.size(); i += 4) {
      notOpaque += got[i] != 255;
      got[i] = expected[i];
    }
    EXPECT_EQ(notOpaque, 0);
    const Difference d = compare(got, expected);
    EXPECT_LE(d.most, 3)
        << "at pixel " << d.at / 4 % c.destW << ", " << d.at / 4 / c.destW;
  }
}

TEST(RenderPaths, OpaquePicturesStayOpaqueAtAnyScale) {
  // Each kind of scaling: by rows (enlarged, reduced to more than half), halved in YUV first,
  // converted whole (enlarged one way, reduced more than half the other), libyuv's BGRA scaler.
  struct Case {
    PixelFormat format;
    int destW, destH;
  };
  const Case cases[] = {{PixelFormat::nv12, 150, 80}, {PixelFormat::nv12, 40, 25},  {PixelFormat::nv12, 15, 9},
                        {PixelFormat::nv12, 300, 15}, {PixelFormat::i420, 300, 15}, {PixelFormat::yuyv, 300, 15},
                        {PixelFormat::bgra, 15, 9},   {PixelFormat::bgra, 300, 15}, {PixelFormat::yuyv, 15, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.format) << " to " << c.destW << "x" << c.destH);
    const Image picture = Image::fromPixelBuffer(patternFrame(c.format, 64, 36, 4)).scaled(c.destW / 64.0, c.destH / 36.0);
    const std::vector<uint8_t> bytes = renderBytes(picture, c.destW, c.destH);
    int notOpaque = 0;
    for (size_t i = 3; i < bytes.size(); i += 4) notOpaque += bytes[i] != 255;
    EXPECT_EQ(notOpaque, 0);
  }
}
