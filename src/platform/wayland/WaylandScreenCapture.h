#pragma once
// Screen capture in a Wayland session: the desktop portal grants one monitor, PipeWire delivers
// it. This is what the application state talks to there, in place of the X11 displays and
// permission check:
//   - preflight(): whether capture is granted now (a portal session is open);
//   - request(): asks the portal (the desktop's dialog, or no dialog when the stored restore token
//     is honoured); a cancelled dialog leaves preflight() false, which the application shows as
//     "screen capture not allowed" (its permission notice; "Open Settings" calls request(true));
//   - displays(): the granted monitor, named "Display" since the portal names none (the
//     application shows it as "Display (W×H)");
//   - makeStream(): a PipeWire stream of that monitor (also an engine's ScreenSource).
// The restore token of each grant is kept through RestoreTokenStore, so later launches do not ask.
//
// Threads: request(), close() and onSessionClosed live on the main thread; displays() and
// makeStream() may be called from any thread (the engine calls makeStream on its queue). The mutex
// guards the granted session's fd and stream description.
#include <QCoroTask>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ScreenAccess.h"
#include "core/ScreenSource.h"
#include "core/ScopedFd.h"

namespace orbelline {

class PortalScreenCast;

class WaylandScreenCapture : public ScreenSource {
 public:
  // tokens may be null (nothing is remembered).
  explicit WaylandScreenCapture(std::shared_ptr<RestoreTokenStore> tokens);
  ~WaylandScreenCapture() override;

  bool preflight() const;
  // The screen preflight of the seam: the same as preflight().
  bool canCapture() override { return preflight(); }
  // Opens a portal session. askAgain: ignore the stored token, so the dialog shows (the permission
  // notice's "Open Settings"). True when a monitor was granted, false when the dialog was
  // cancelled; throws PlatformError when the portal is missing or fails.
  QCoro::Task<bool> request(bool askAgain = false);
  // Ends the session (the portal stops casting).
  void close();

  // The granted monitor (id = its PipeWire node, main = true); empty without a grant.
  std::vector<DisplayInfo> displays() override;
  // Throws PlatformError without a grant or for another display than the granted one.
  std::unique_ptr<ScreenStream> makeStream(const DisplayInfo& display,
                                           const ScreenStreamConfig& config) override;

  // The portal closed the session (the user stopped sharing, the desktop revoked it). Main thread.
  // A stream running at the time also reports its stop to its own handler.
  std::function<void()> onSessionClosed;

 private:
  std::shared_ptr<RestoreTokenStore> tokens_;
  std::unique_ptr<PortalScreenCast> portal_;  // main thread
  mutable std::mutex mutex_;                  // guards remoteFd_ and display_
  ScopedFd remoteFd_;
  std::optional<DisplayInfo> display_;
};

}  // namespace orbelline
