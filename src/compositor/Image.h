#pragma once
// Lazy image recipes. An Image describes how pixels are made (a frame, scaled, cropped, laid over
// another image, ...) without making any; an ImageRenderer turns a region of it into pixels. Images
// are immutable values, cheap to copy (one shared pointer) and safe to share between threads.
//
// Coordinates are pixels with the origin at the bottom-left and y growing upwards: a frame's top row
// lies at y = height - 1 ... height. All lengths are doubles.
#include <QImage>
#include <memory>

#include "core/PixelBuffer.h"

namespace orbelline {

struct RectF {
  double x = 0, y = 0, width = 0, height = 0;

  // A rectangle that contains every other one: the extent of a constant colour.
  static RectF infinite();
  bool isInfinite() const;
  bool isEmpty() const { return !(width > 0) || !(height > 0); }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }

  RectF intersected(const RectF& other) const;  // empty (all zero) when they do not overlap
  RectF united(const RectF& other) const;       // the smallest rectangle holding both
  RectF grownBy(double amount) const { return {x - amount, y - amount, width + 2 * amount, height + 2 * amount}; }
  RectF offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
  // The smallest rectangle with whole-number edges that contains this one.
  RectF integral() const;
  bool contains(const RectF& other, double tolerance = 1e-6) const;

  friend bool operator==(const RectF&, const RectF&) = default;
};

// A colour with straight (not premultiplied) components in 0 ... 1.
struct ColorF {
  double red = 0, green = 0, blue = 0, alpha = 1;

  static ColorF black(double alpha = 1) { return {0, 0, 0, alpha}; }
  static ColorF white(double alpha = 1) { return {1, 1, 1, alpha}; }
  friend bool operator==(const ColorF&, const ColorF&) = default;
};

// How the Y, Cb, Cr values of a YUV frame map to colour.
enum class YuvColorSpace {
  bt601,  // BT.601 limited range (Y 16 ... 235): what cameras send as raw YUV
  jpeg,   // BT.601 full range (Y 0 ... 255): decoded MJPEG
  bt709,  // BT.709 limited range
};

// Maps (x, y) to (x * scaleX + translateX, y * scaleY + translateY). Scales are positive.
struct ScaleTranslate {
  double scaleX = 1, scaleY = 1, translateX = 0, translateY = 0;

  double mapX(double value) const { return value * scaleX + translateX; }
  double mapY(double value) const { return value * scaleY + translateY; }
  RectF map(const RectF& rect) const;
  RectF inverseMap(const RectF& rect) const;
  // This mapping applied after `first`.
  ScaleTranslate after(const ScaleTranslate& first) const;
};

struct ImageNode;

class Image {
 public:
  // An empty, fully transparent image with an empty extent.
  Image();

  // Extent (0, 0, width, height). BGRA, NV12, I420 and YUYV frames; the frame is treated as opaque
  // (the alpha byte of BGRA frames is ignored); `yuv` says how YUV frames are read. A missing frame
  // or one of zero size gives an empty image.
  static Image fromPixelBuffer(PixelBufferRef frame, YuvColorSpace yuv = YuvColorSpace::bt601);
  // A bitmap (converted to premultiplied ARGB32 if it is not) with its lower-left corner at
  // (x, y); extent (x, y, width, height).
  static Image fromBitmap(const QImage& bitmap, double x = 0, double y = 0);
  // Infinite extent.
  static Image constantColor(const ColorF& color);
  // The rectangle filled with the colour, corners rounded with the radius (anti-aliased),
  // transparent outside. Extent = rect. The radius is limited to half the shorter side.
  static Image roundedRectangle(const RectF& rect, double radius, const ColorF& color);

  RectF extent() const;
  bool isEmpty() const;

  Image scaled(double scaleX, double scaleY) const;  // about the origin; non-positive gives empty
  Image translated(double dx, double dy) const;
  Image transformed(const ScaleTranslate& transform) const;
  Image cropped(const RectF& rect) const;
  // Source-over: this image on top of `background`.
  Image over(const Image& background) const;
  // Gaussian blur with the given standard deviation in pixels; the extent grows by 3 sigma.
  Image gaussianBlurred(double sigma) const;
  // This image where the mask's alpha is 1, `background` where it is 0, mixed linearly between.
  Image blendedWithMask(const Image& background, const Image& mask) const;
  // Dissolve transition from this image towards `target`: time 0 shows this image only, time 1
  // the target only, mixing linearly in between (time is limited to 0 ... 1).
  Image dissolved(const Image& target, double time) const;

  // The recipe, for the renderer.
  const std::shared_ptr<const ImageNode>& node() const { return node_; }

 private:
  explicit Image(std::shared_ptr<const ImageNode> node);
  std::shared_ptr<const ImageNode> node_;
};

}  // namespace orbelline
