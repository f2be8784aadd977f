/*
 * Holds one portal grant, a PipeWire fd plus a monitor description, and builds streams on it. A
 * request clears the old grant, waits for the portal and stores the new one; closing, or the
 * portal ending the session, empties it again. The fd and the description are set and cleared
 * together under the mutex, so another thread sees both or neither. A stream needs a successful
 * request first.
 */
#include "platform/wayland/WaylandScreenCapture.h"

#include <fcntl.h>

#include "core/Log.h"
#include "core/Errors.h"
#include "core/ThreadCheck.h"
#include "platform/wayland/PipeWireScreenStream.h"
#include "platform/wayland/PortalScreenCast.h"

namespace orbelline {

WaylandScreenCapture::WaylandScreenCapture(std::shared_ptr<RestoreTokenStore> tokens)
    : tokens_(std::move(tokens)), portal_(std::make_unique<PortalScreenCast>()) {
  portal_->onClosed = [this] {
    {
      std::lock_guard guard(mutex_);
      remoteFd_.reset();
      display_.reset();
    }
    logLine("Képernyőmegosztás: a portál lezárta a munkamenetet");
    // Called with the mutex released, so the handler can call preflight() or displays() without
    // locking it a second time.
    if (onSessionClosed) onSessionClosed();
  };
}

WaylandScreenCapture::~WaylandScreenCapture() = default;

bool WaylandScreenCapture::preflight() const {
  std::lock_guard guard(mutex_);
  return display_.has_value();
}

QCoro::Task<bool> WaylandScreenCapture::request(bool askAgain) {
  ASSERT_MAIN_THREAD();
  {
    std::lock_guard guard(mutex_);
    remoteFd_.reset();
    display_.reset();
  }
  const std::string token = tokens_ && !askAgain ? tokens_->screenCastRestoreToken() : "";
  PortalScreenCast::Result result = co_await portal_->open(token);
  if (result.answer == PortalScreenCast::Answer::cancelled) {
    logLine("Képernyőmegosztás: a választó ablakot bezárták, nincs engedély");
    co_return false;
  }
  PortalGrant& grant = result.grant;
  const PortalStream& stream = grant.streams.front();
  if (tokens_ && !grant.restoreToken.empty()) tokens_->setScreenCastRestoreToken(grant.restoreToken);
  DisplayInfo display;
  display.id = stream.nodeId;
  display.name = "Display";
  display.pixelWidth = stream.width;
  display.pixelHeight = stream.height;
  display.main = true;
  logLine("Képernyőmegosztás: portál, " + std::to_string(stream.width) + "×" +
          std::to_string(stream.height) + ", PipeWire node " + std::to_string(stream.nodeId) +
          (token.empty() ? "" : (grant.restoreToken.empty() ? "" : ", megjegyzett választás")));
  // Locked only after the wait: a mutex held across co_await would block other main-thread work
  // that needs it while the dialog is open.
  std::lock_guard guard(mutex_);
  remoteFd_ = std::move(grant.remoteFd);
  display_ = display;
  co_return true;
}

void WaylandScreenCapture::close() {
  ASSERT_MAIN_THREAD();
  portal_->close();
  std::lock_guard guard(mutex_);
  remoteFd_.reset();
  display_.reset();
}

std::vector<DisplayInfo> WaylandScreenCapture::displays() {
  std::lock_guard guard(mutex_);
  if (!display_) return {};
  return {*display_};
}

std::unique_ptr<ScreenStream> WaylandScreenCapture::makeStream(const DisplayInfo& display,
                                                               const ScreenStreamConfig& config) {
  ScopedFd fd;
  uint32_t node = 0;
  {
    std::lock_guard guard(mutex_);
    if (!display_ || !remoteFd_.valid()) {
      throw PlatformError("Screen capture: the desktop portal has not granted a monitor");
    }
    if (display.id != display_->id) {
      throw PlatformError("Screen capture: the display is not the one the portal granted");
    }
    // The stream owns a duplicate, so the grant's fd stays for further streams and can be closed
    // without closing theirs. The copy gets number 3 or higher, clear of stdin, stdout and stderr,
    // and is closed on exec.
    fd = ScopedFd(fcntl(remoteFd_.get(), F_DUPFD_CLOEXEC, 3));
    node = display_->id;
  }
  if (!fd.valid()) throw PlatformError::fromErrno("Screen capture: dup of the PipeWire fd", errno);
  return std::make_unique<PipeWireScreenStream>(std::move(fd), node, config);
}

}  // namespace orbelline
