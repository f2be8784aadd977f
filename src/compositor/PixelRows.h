#pragma once
// Row kernels of the renderer: anti-aliased rounded-rectangle coverage, source-over of a row with
// coverage and opacity, and per-thread scratch memory. Internal to the renderer.
#include <cstddef>
#include <cstdint>

namespace orbelline {

// A rounded rectangle in canvas pixels (x right, y down), edges fractional.
struct PixelShape {
  double left = 0, top = 0, right = 0, bottom = 0;
  double radiusX = 0, radiusY = 0;
};

// Coverage (0 ... 255) of the shape for pixels x0 ... x0 + count - 1 of row y, sampled at pixel
// centres with a one-pixel anti-aliasing ramp.
void shapeCoverage(const PixelShape& shape, int y, int x0, int count, uint8_t* coverage);
// coverage[i] = coverage[i] * other[i] / 255.
void multiplyCoverage(uint8_t* coverage, const uint8_t* other, int count);

// Source-over of `count` premultiplied BGRA pixels onto `dst`, each source pixel weighted by
// coverage[i] (or 255 when coverage is null) times opacity (0 ... 255). `srcOpaque` says every
// source alpha is 255 (the source is copied where its weight is whole).
void compositeRow(const uint8_t* src, uint8_t* dst, int count, const uint8_t* coverage,
                  int opacity, bool srcOpaque);
// The same with one premultiplied colour for every source pixel; `dstClear` says every destination
// pixel is transparent black.
void compositeColorRow(uint32_t color, uint8_t* dst, int count, const uint8_t* coverage, bool dstClear);

// dst = (a * (256 - fraction) + b * fraction + 128) / 256 per byte, fraction 1 ... 255, for `count`
// BGRA pixels (libyuv's row mixer); with `opaque` every result alpha is 255 (for a mix of opaque
// pictures one of which carries meaningless alpha bytes).
void mixRows(const uint8_t* a, const uint8_t* b, uint8_t* dst, int count, int fraction, bool opaque);

// Copies `width` x `height` BGRA pixels with their alpha set to 255 (rows 4-byte aligned).
void copyOpaque(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height);
// Sets the alpha of `width` x `height` BGRA pixels to 255.
void makeOpaque(uint8_t* pixels, int stride, int width, int height);

// Memory that lives until the object goes; buffers are kept per thread and reused, so a render of
// a steady picture allocates nothing. Scratch objects on one thread nest (last made, first gone).
class Scratch {
 public:
  explicit Scratch(size_t bytes);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
};

}  // namespace orbelline
