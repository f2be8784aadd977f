#pragma once
// What the engine needs of screen capture: the displays to choose from, and a stream that delivers
// frames of one display, scaled to fit a given size, at a given rate, on a given queue, each with a
// completeness status. The X11 implementation lives in platform/x11/X11ScreenSource.h; tests use a
// fake.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/PixelBuffer.h"
#include "core/SerialQueue.h"

namespace orbelline {

struct DisplayInfo {
  uint32_t id = 0;       // stable while the display is connected (the RandR output or monitor)
  std::string name;      // the output's name, e.g. "HDMI-1"
  int pixelWidth = 0;    // the current mode's size in pixels
  int pixelHeight = 0;
  bool main = false;     // the primary display
};

// Per-frame status of a delivered screen frame. Only `complete` frames carry new content; every
// other status leaves the last complete frame in use.
enum class FrameStatus {
  complete,   // new content; the frame is set
  idle,       // nothing changed since the previous frame; no frame is given
  blank,      // the display shows nothing (e.g. powered down)
  suspended,  // capture paused
  started,    // the first frame after start, before content
  stopped,    // the stream ended
};

// Called on the stream's queue for every frame slot, right after the screen was looked at. The
// frame is absent unless status is complete.
using ScreenFrameSink = std::function<void(PixelBufferRef frame, FrameStatus status)>;
// Called once, on the stream's queue, when the stream stops by itself (display gone, connection to
// the display server lost); the error says why. Not called after stop().
using ScreenStopHandler = std::function<void(std::exception_ptr error)>;

struct ScreenStreamConfig {
  int width = 0;          // output frame size; the display is scaled to fit, aspect kept,
  int height = 0;         // black bars where the aspects differ
  int fps = 30;           // frames per second (the minimum frame interval is 1/fps s)
  bool showsCursor = true;
  // Host time (CLOCK_MONOTONIC, ns) of one grab: the stream grabs at gridNs + n / fps, so that its
  // owner can place its own clock between two grabs. 0: the grabs start when start() is called.
  // A time in the past only sets the phase.
  int64_t gridNs = 0;
};

// The period of the grab grid, and of the frame clock placed on it, at fps frames per second:
// 1e9 / fps nanoseconds, integer division, fps below 1 taken as 1. Screen streams and the engine
// use this one function so that their grids agree.
constexpr int64_t gridPeriodNs(int fps) { return 1'000'000'000LL / (fps < 1 ? 1 : fps); }

// One capture stream. Owned by its creator; start once, stop once (stop is safe to repeat).
class ScreenStream {
 public:
  virtual ~ScreenStream() = default;
  // Begins delivering BGRA frames of the configured size to sink on queue. Throws PlatformError
  // when the stream cannot be set up (no display, no shared memory, display gone).
  virtual void start(std::shared_ptr<SerialQueue> queue, ScreenFrameSink sink,
                     ScreenStopHandler onStop) = 0;
  // No sink call starts after stop() returns; one already running may finish.
  virtual void stop() = 0;
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // The connected displays, main display first. Throws PlatformError without a display server.
  virtual std::vector<DisplayInfo> displays() = 0;
  // The screen preflight: whether the screen can be captured now, asking nobody. False when
  // capture would fail or see only part of the desktop.
  virtual bool canCapture() = 0;
  // A stream for display; nothing runs until start(). Throws PlatformError.
  virtual std::unique_ptr<ScreenStream> makeStream(const DisplayInfo& display,
                                                   const ScreenStreamConfig& config) = 0;
};

}  // namespace orbelline
