/*
 * Lays out video frames in one zeroed block each and recycles them through a pool. An acquired
 * frame carries a deleter that returns it to the pool when its last reference goes, or frees it
 * when the pool is gone. The mutex covers the idle list and the count, while new frames are
 * allocated outside it.
 */
#include "core/PixelBuffer.h"

#include <algorithm>

namespace orbelline {
namespace {

int alignUp(int value, int to) { return (value + to - 1) / to * to; }

void layOut(PixelBuffer& frame) {
  const int w = frame.width, h = frame.height;
  // Rounded up so that an odd last column keeps its chroma: 5 pixels need 3 samples.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (frame.format) {
    case PixelFormat::bgra:
      frame.planeCount = 1;
      frame.strides[0] = alignUp(w * 4, 64);
      break;
    case PixelFormat::yuyv:
      frame.planeCount = 1;
      frame.strides[0] = alignUp(cw * 4, 64);
      break;
    case PixelFormat::nv12:
      frame.planeCount = 2;
      frame.strides[0] = alignUp(w, 64);
      frame.strides[1] = alignUp(cw * 2, 64);
      break;
    case PixelFormat::i420:
      frame.planeCount = 3;
      frame.strides[0] = alignUp(w, 64);
      frame.strides[1] = frame.strides[2] = alignUp(cw, 64);
      break;
  }
  size_t total = 0;
  // planeBytes reads planeCount and strides, so both must be set by now.
  for (int p = 0; p < frame.planeCount; ++p) total += frame.planeBytes(p);
  // The 64 spare bytes let the first plane move up to a 64-byte boundary, by 63 at most. Strides
  // are multiples of 64, so the later planes are aligned too.
  frame.storage.assign(total + 64, 0);
  uint8_t* base = frame.storage.data();
  base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
  for (int p = 0; p < frame.planeCount; ++p) {
    frame.planes[p] = base;
    base += frame.planeBytes(p);
  }
  (void)ch;
}

std::unique_ptr<PixelBuffer> newFrame(PixelFormat format, int width, int height) {
  auto frame = std::make_unique<PixelBuffer>();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  layOut(*frame);
  return frame;
}

}  // namespace

size_t PixelBuffer::planeBytes(int plane) const {
  if (plane < 0 || plane >= planeCount) return 0;
  const bool chroma = plane > 0 && (format == PixelFormat::nv12 || format == PixelFormat::i420);
  const int rows = chroma ? (height + 1) / 2 : height;
  return static_cast<size_t>(strides[plane]) * static_cast<size_t>(rows);
}

std::shared_ptr<PixelBuffer> PixelBuffer::allocate(PixelFormat format, int width, int height) {
  return newFrame(format, width, height);
}

PixelBufferPool::PixelBufferPool(PixelFormat format, int width, int height, size_t maxIdle)
    : format_(format), width_(width), height_(height), maxIdle_(maxIdle) {}

void PixelBufferPool::prefill(size_t count) {
  std::vector<std::unique_ptr<PixelBuffer>> made;
  {
    std::lock_guard lock(mutex_);
    // The inner min keeps the unsigned subtraction from wrapping; with a limit of 4 and 3 idle, at
    // most 1 is made.
    count = std::min(count, maxIdle_ - std::min(maxIdle_, idle_.size()));
  }
  for (size_t i = 0; i < count; ++i) made.push_back(newFrame(format_, width_, height_));
  std::lock_guard lock(mutex_);
  for (auto& frame : made) {
    // Frames may have come back while the mutex was free, so the limit is tested again; the
    // surplus is freed with made.
    if (idle_.size() < maxIdle_) idle_.push_back(std::move(frame));
  }
}

PixelBufferRef PixelBufferPool::acquire() {
  std::unique_ptr<PixelBuffer> frame;
  {
    std::lock_guard lock(mutex_);
    ++outstanding_;
    if (!idle_.empty()) {
      frame = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!frame) frame = newFrame(format_, width_, height_);
  // A recycled frame still holds its last user's values. Its pixels are not cleared.
  frame->captureTimeNs = 0;
  frame->fullRange = false;
  // Weak, so that frames in use do not keep the pool alive. The pool must be owned by a
  // shared_ptr, or lock() fails and frames are deleted instead of reused.
  std::weak_ptr<PixelBufferPool> pool = weak_from_this();
  return PixelBufferRef(frame.release(), [pool](PixelBuffer* returned) {
    if (auto owner = pool.lock()) {
      owner->giveBack(returned);
    } else {
      delete returned;
    }
  });
}

size_t PixelBufferPool::outstanding() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

void PixelBufferPool::giveBack(PixelBuffer* frame) {
  // Declared before the lock, so a surplus frame is freed after the mutex is released.
  std::unique_ptr<PixelBuffer> owned(frame);
  std::lock_guard lock(mutex_);
  --outstanding_;
  if (idle_.size() < maxIdle_) idle_.push_back(std::move(owned));
}

}  // namespace orbelline
