/*
 * Provides the session's screen source and answers whether it may be captured. On X11 the source
 * itself gives the answer; on Wayland request() may suspend while the capture asks, with the
 * caller's token store lent to it through RequestTokens.
 */
#include "platform/SystemScreenAccess.h"

#include <exception>
#include <string>

#include "core/Log.h"
#include "platform/wayland/SessionType.h"
#include "platform/wayland/WaylandScreenCapture.h"
#include "platform/x11/X11ScreenSource.h"

namespace orbelline {
namespace {

class X11ScreenAccess : public ScreenAccess {
 public:
  std::shared_ptr<ScreenSource> source() override { return source_; }
  QCoro::Task<bool> request(bool, RestoreTokenStore&) override { co_return source_->canCapture(); }

 private:
  std::shared_ptr<ScreenSource> source_ = systemScreenSource();
};

// The restore token store of the request under way.
class RequestTokens : public RestoreTokenStore {
 public:
  RestoreTokenStore* store = nullptr;

  std::string screenCastRestoreToken() const override {
    return store ? store->screenCastRestoreToken() : std::string();
  }
  void setScreenCastRestoreToken(const std::string& token) override {
    if (store) store->setScreenCastRestoreToken(token);
  }
};

class WaylandScreenAccess : public ScreenAccess {
 public:
  std::shared_ptr<ScreenSource> source() override { return capture_; }

  QCoro::Task<bool> request(bool askAgain, RestoreTokenStore& tokens) override {
    if (!askAgain && capture_->preflight()) co_return true;
    // The capture was built with tokens_ before a caller's store was known, so the store is
    // plugged in here. It is held by reference across the co_await: the caller keeps it alive
    // until the task ends.
    tokens_->store = &tokens;
    bool granted = false;
    try {
      granted = co_await capture_->request(askAgain);
    } catch (const std::exception& error) {
      logLine(std::string("Képernyőmegosztás nem kérhető: ") + error.what());
    }
    // Also reached after a caught exception, which leaves granted false. From here token reads
    // give an empty string and writes are dropped.
    tokens_->store = nullptr;
    co_return granted;
  }

 private:
  std::shared_ptr<RequestTokens> tokens_ = std::make_shared<RequestTokens>();
  // Declared after tokens_ because its initializer uses it, and members are initialized in
  // declaration order.
  std::shared_ptr<WaylandScreenCapture> capture_ = std::make_shared<WaylandScreenCapture>(tokens_);
};

}  // namespace

std::shared_ptr<ScreenAccess> makeScreenAccess(SessionKind session) {
  if (session == SessionKind::wayland) return std::make_shared<WaylandScreenAccess>();
  return std::make_shared<X11ScreenAccess>();
}

}  // namespace orbelline
