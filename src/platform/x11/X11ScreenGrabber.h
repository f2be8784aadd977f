#pragma once
// Grabs one monitor of the X display named by $DISPLAY through MIT-SHM (the server writes the
// pixels straight into shared memory), scales it to fit the output size with the aspect kept and
// black bars where the aspects differ (libyuv), and draws the cursor from XFixes on top. With
// XDamage, a call when neither the screen nor the cursor changed grabs and scales nothing and
// reports `idle`.
//
// Not thread-safe: one thread (the stream's queue) uses a grabber at a time. Owns its own XCB
// connection, shared-memory segment, damage object and frame pool; all are released by the
// destructor.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/PixelBuffer.h"
#include "core/ScreenSource.h"

namespace orbelline {

// The monitors of $DISPLAY (RandR 1.5 monitors; the whole screen when RandR cannot tell), the
// primary one first. Throws PlatformError without a display.
std::vector<DisplayInfo> x11Displays();
// The screen preflight: true when $DISPLAY can be captured (it opens, has the shared-memory
// extension and at least one monitor) and the session is not a Wayland one.
bool x11CanCapture();
// The session part of the preflight: X11 capture sees the whole desktop unless the session is a
// Wayland one (XDG_SESSION_TYPE "wayland", or WAYLAND_DISPLAY set), where it sees XWayland only.
bool waylandSessionAllowsCapture(const std::string& sessionType, const std::string& waylandDisplay);

class X11ScreenGrabber {
 public:
  // Connects and prepares the grab of the display with the given id. Throws PlatformError when
  // there is no display, no shared-memory extension, or the display is gone.
  X11ScreenGrabber(const DisplayInfo& display, const ScreenStreamConfig& config);
  ~X11ScreenGrabber();
  X11ScreenGrabber(const X11ScreenGrabber&) = delete;
  X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

  struct Result {
    PixelBufferRef frame;  // set when status is complete
    FrameStatus status = FrameStatus::idle;
  };
  // A new frame when the screen or the cursor changed since the last complete frame (always the
  // first time, and when force is set); `idle` otherwise. The frame's captureTimeNs is the host
  // time the call began: the picture shows the screen as of then or slightly later, however long
  // the copy took. Throws PlatformError when the display
  // went away or the connection to the server broke.
  Result grab(bool force = false);

  // Whether change tracking (XDamage) is active; without it every call grabs.
  bool tracksDamage() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orbelline
