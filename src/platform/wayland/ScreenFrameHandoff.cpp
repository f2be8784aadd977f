/*
 * Turns pictures that arrive at irregular times into one delivery per grid period. offer() scales
 * a picture into a pooled frame and swaps it in as newest_ under the mutex; gridPoint(), run by
 * the timer that start() creates, takes it from there to the sink. Scaling and the sink's work
 * both happen outside the lock, so neither holds up the other. A picture replaced before the next
 * grid point is not delivered.
 */
#include "platform/wayland/ScreenFrameHandoff.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>

#include "core/HostClock.h"
#include "core/ThreadCheck.h"

namespace orbelline {

FitRect fitInto(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight) {
  FitRect fit;
  if (sourceWidth <= 0 || sourceHeight <= 0 || outputWidth <= 0 || outputHeight <= 0) return fit;
  // The smaller ratio wins so that both sides fit: 1920x1200 into 1920x1080 gives 0.9, a 1728x1080
  // picture and x = 96.
  const double scale = std::min(static_cast<double>(outputWidth) / sourceWidth,
                                static_cast<double>(outputHeight) / sourceHeight);
  // Rounding can reach 0 for extreme shapes: 5000x1 into 1280x720 gives a height of 0.256, which
  // is raised to 1.
  fit.width = std::clamp(static_cast<int>(std::lround(sourceWidth * scale)), 1, outputWidth);
  fit.height = std::clamp(static_cast<int>(std::lround(sourceHeight * scale)), 1, outputHeight);
  fit.x = (outputWidth - fit.width) / 2;
  fit.y = (outputHeight - fit.height) / 2;
  return fit;
}

ScreenFrameHandoff::ScreenFrameHandoff(const ScreenStreamConfig& config)
    : config_(config),
      pool_(PixelBufferPool::make(PixelFormat::bgra, config.width, config.height, 6)) {
  pool_->prefill(3);
}

void ScreenFrameHandoff::offer(const FeedPicture& picture) {
  if (!picture.data || picture.width <= 0 || picture.height <= 0 ||
      picture.strideBytes < picture.width * 4) {
    return;
  }
  if (picture.width != lastSourceWidth_ || picture.height != lastSourceHeight_) {
    lastSourceWidth_ = picture.width;
    lastSourceHeight_ = picture.height;
    fit_ = fitInto(picture.width, picture.height, config_.width, config_.height);
  }
  const uint8_t* source = picture.data;
  int sourceStride = picture.strideBytes;
  // libyuv names formats by the little-endian word, so its ABGR is R, G, B, A in memory and its
  // ARGB is B, G, R, A.
  if (picture.order == FeedPixelOrder::rgbx) {
    // Allocates only when the picture grows.
    const size_t bytes = static_cast<size_t>(picture.width) * 4 * picture.height;
    if (scratch_.size() < bytes) scratch_.resize(bytes);
    libyuv::ABGRToARGB(picture.data, picture.strideBytes, scratch_.data(), picture.width * 4,
                       picture.width, picture.height);
    source = scratch_.data();
    sourceStride = picture.width * 4;
  }

  PixelBufferRef frame = pool_->acquire();
  frame->captureTimeNs = picture.captureTimeNs;  // until a grid point hands it on
  uint8_t* dst = frame->planes[0];
  const int dstStride = frame->strides[0];
  constexpr uint32_t kOpaqueBlack = 0xff000000;
  const int w = config_.width, h = config_.height;
  // Pooled frames may still hold an earlier picture, so the bars are painted each time; the middle
  // is overwritten below.
  if (fit_.y > 0) libyuv::ARGBRect(dst, dstStride, 0, 0, w, fit_.y, kOpaqueBlack);
  if (fit_.y + fit_.height < h) {
    libyuv::ARGBRect(dst, dstStride, 0, fit_.y + fit_.height, w, h - fit_.y - fit_.height,
                     kOpaqueBlack);
  }
  if (fit_.x > 0) libyuv::ARGBRect(dst, dstStride, 0, fit_.y, fit_.x, fit_.height, kOpaqueBlack);
  if (fit_.x + fit_.width < w) {
    libyuv::ARGBRect(dst, dstStride, fit_.x + fit_.width, fit_.y, w - fit_.x - fit_.width,
                     fit_.height, kOpaqueBlack);
  }
  uint8_t* fitted = dst + static_cast<ptrdiff_t>(fit_.y) * dstStride + fit_.x * 4;
  if (fit_.width == picture.width && fit_.height == picture.height) {
    libyuv::ARGBCopy(source, sourceStride, fitted, dstStride, fit_.width, fit_.height);
  } else {
    libyuv::ARGBScale(source, sourceStride, picture.width, picture.height, fitted, dstStride,
                      fit_.width, fit_.height, libyuv::kFilterBilinear);
  }

  std::lock_guard guard(mutex_);
  std::swap(newest_, frame);
  fresh_ = true;
  offered_ += 1;
  // `guard` goes before `frame`: the replaced frame returns to its pool after the unlock.
}

void ScreenFrameHandoff::start(std::shared_ptr<SerialQueue> queue, ScreenFrameSink sink) {
  const int64_t periodNs = gridPeriodNs(config_.fps);
  const int64_t firstNs = config_.gridNs > 0 ? config_.gridNs : hostNowNs();
  // The sink is set once, before the timer exists, and never changes after.
  sink_ = std::move(sink);
  queue_ = queue.get();
  // The timer belongs to this object, so a strong reference in its callback could keep both alive
  // for good. Needs an object owned by a shared_ptr: otherwise weak is empty and the timer reaches
  // no grid point.
  std::weak_ptr<ScreenFrameHandoff> weak = weak_from_this();
  auto timer = queue->makeTimer(firstNs, periodNs, 1'000'000, [weak] {
    if (auto self = weak.lock()) self->gridPoint();
  });
  std::lock_guard guard(mutex_);
  timer_ = std::move(timer);
}

void ScreenFrameHandoff::stop() {
  std::shared_ptr<QueueTimer> timer;
  {
    std::lock_guard guard(mutex_);
    timer = std::move(timer_);
  }
  // Cancelled without the mutex, which gridPoint() takes too: a cancel that waits for a running
  // grid point would otherwise hang. A second stop() finds no timer.
  if (timer) timer->cancel();
}

void ScreenFrameHandoff::gridPoint() {
  ASSERT_ON_QUEUE(queue_);
  PixelBufferRef frame;
  FrameStatus status = FrameStatus::idle;
  {
    std::lock_guard guard(mutex_);
    if (fresh_) {
      frame = newest_;
      // Like a grab at this grid point: one frame per look, so two pictures never claim the same
      // slot of the engine's clock. Only the grid hands a frame on, and only once.
      frame->captureTimeNs = hostNowNs();
      fresh_ = false;
      delivered_ = true;
      status = FrameStatus::complete;
    } else if (!delivered_) {
      status = FrameStatus::started;
    }
  }
  // Called after the unlock, so a slow sink does not hold up offer(). For idle and started the
  // frame is empty.
  if (sink_) sink_(std::move(frame), status);
}

int64_t ScreenFrameHandoff::offeredCount() const {
  std::lock_guard guard(mutex_);
  return offered_;
}

}  // namespace orbelline
