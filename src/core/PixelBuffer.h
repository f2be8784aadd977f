#pragma once
// A frame of pixels: format, size, up to three planes with their strides. Frames are shared by
// reference (PixelBufferRef); a frame taken from a PixelBufferPool goes back to the pool when the
// last reference is dropped, so steady-state capture allocates nothing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orbelline {

enum class PixelFormat {
  bgra,   // 32-bit B, G, R, A bytes in memory (the X server's and the recorder's layout)
  nv12,   // 8-bit Y plane + interleaved CbCr plane, 4:2:0
  i420,   // 8-bit Y, Cb, Cr planes, 4:2:0
  yuyv,   // packed 4:2:2, Y0 Cb Y1 Cr
};

struct PixelBuffer {
  PixelFormat format = PixelFormat::bgra;
  int width = 0;
  int height = 0;
  int planeCount = 0;
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  // Host time (ns) at which the content was captured; 0 when unknown.
  int64_t captureTimeNs = 0;
  // YUV values span the full 0...255 range (decoded JPEG) rather than the video range 16...235.
  bool fullRange = false;

  // Owns the pixel memory when the frame owns it; empty for frames that wrap foreign memory.
  std::vector<uint8_t> storage;

  // A frame owning freshly allocated, tightly packed (16-byte aligned rows) memory.
  static std::shared_ptr<PixelBuffer> allocate(PixelFormat format, int width, int height);
  // Bytes one plane spans (stride x rows of that plane).
  size_t planeBytes(int plane) const;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

// Recycles frames of one format and size. Thread-safe; the pool may be dropped while frames are
// still out (they are then freed instead of returned).
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
 public:
  PixelBufferPool(PixelFormat format, int width, int height, size_t maxIdle = 8);
  static std::shared_ptr<PixelBufferPool> make(PixelFormat format, int width, int height,
                                               size_t maxIdle = 8) {
    return std::make_shared<PixelBufferPool>(format, width, height, maxIdle);
  }
  PixelBufferRef acquire();
  // Makes `count` frames ahead of time (at most the pool's idle limit), so that the first
  // acquire() calls of a real-time path do not allocate and fault in fresh pages.
  void prefill(size_t count);
  PixelFormat format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Frames handed out and not yet returned.
  size_t outstanding() const;

 private:
  void giveBack(PixelBuffer* frame);

  const PixelFormat format_;
  const int width_;
  const int height_;
  const size_t maxIdle_;
  mutable std::mutex mutex_;  // guards idle_ and outstanding_
  std::vector<std::unique_ptr<PixelBuffer>> idle_;
  size_t outstanding_ = 0;
};

}  // namespace orbelline
