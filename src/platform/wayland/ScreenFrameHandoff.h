#pragma once
// The hand-off between a screen feed that delivers pictures when it likes (PipeWire sends a buffer
// when the screen changed, none while it stands still) and the engine, which wants one look at the
// screen per period on its grab grid, like the X11 grabber gives.
//
// offer() fits each picture into a pooled BGRA frame of the output size (aspect kept, black bars,
// libyuv) and keeps it as the newest. At every grid point the handoff calls the sink on its queue
// with the newest frame when one arrived since the last grid point (`complete`), `idle` when none
// did (the screen shows what the last frame showed), and `started` before the first frame. A
// picture of another size (a renegotiated stream) is fitted the same way; the output size never
// changes. A frame handed on carries the host time of its grid point, as a grab at that point
// would: the picture is the newest the screen had sent by then.
//
// Threads: offer() runs on the feed's thread; the grid fires on the queue given to start(). The
// mutex guards newest_ and fresh_ only; the fitting state (pool, scratch) belongs to the feed's
// thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ScreenSource.h"
#include "core/PixelBuffer.h"
#include "core/SerialQueue.h"

namespace orbelline {

// Byte order of a fed picture's 32-bit pixels. The fourth byte is ignored.
enum class FeedPixelOrder { bgrx, rgbx };

// One picture of the feed; the memory is only valid during offer().
struct FeedPicture {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int strideBytes = 0;
  FeedPixelOrder order = FeedPixelOrder::bgrx;
  int64_t captureTimeNs = 0;  // host time the picture arrived
};

// Where a picture of sourceWidth x sourceHeight lands in the output: scaled to fit, centred.
struct FitRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const FitRect&, const FitRect&) = default;
};
FitRect fitInto(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight);

class ScreenFrameHandoff : public std::enable_shared_from_this<ScreenFrameHandoff> {
 public:
  explicit ScreenFrameHandoff(const ScreenStreamConfig& config);

  // Feed thread. Pictures with no pixels or a bad size are dropped.
  void offer(const FeedPicture& picture);

  // Starts the grid timer on queue (at config.gridNs + n / fps, or from now).
  void start(std::shared_ptr<SerialQueue> queue, ScreenFrameSink sink);
  // No sink call starts after stop() returns. Safe to repeat.
  void stop();

  // What one grid point hands on, on the queue given to start() (the timer calls this; tests may
  // too, on that queue).
  void gridPoint();

  // Pictures fitted so far (feed thread's count; read for diagnostics).
  int64_t offeredCount() const;

 private:
  const ScreenStreamConfig config_;
  // Feed thread only.
  std::shared_ptr<PixelBufferPool> pool_;
  std::vector<uint8_t> scratch_;  // a picture in BGRA order when it came in RGBA order
  int lastSourceWidth_ = 0, lastSourceHeight_ = 0;
  FitRect fit_;

  ScreenFrameSink sink_;  // set by start() before the grid runs; unchanged after
  const SerialQueue* queue_ = nullptr;  // the grid's queue; set with sink_
  mutable std::mutex mutex_;  // guards newest_, fresh_, delivered_, offered_, timer_
  PixelBufferRef newest_;     // the newest fitted frame
  bool fresh_ = false;        // newest_ arrived after the last grid point
  bool delivered_ = false;    // a frame has been handed on
  int64_t offered_ = 0;
  std::shared_ptr<QueueTimer> timer_;
};

}  // namespace orbelline
