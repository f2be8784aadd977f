/*
 * Wraps the backend that fits the session kind in an adapter, so callers hold one KeyGrabber
 * whichever window system runs. Both adapters own their backend, unpack the KeyCombo into keysym,
 * control and alt, and turn the backend's own Result into a GrabResult. Releasing the last
 * shared_ptr destroys the adapter and its backend with it.
 */
#include "platform/SystemKeyGrabber.h"

#include "platform/wayland/PortalKeyGrabber.h"
#include "platform/x11/X11KeyGrabber.h"

namespace orbelline {
namespace {

class SystemKeyGrabber : public KeyGrabber {
 public:
  explicit SystemKeyGrabber(std::unique_ptr<X11KeyGrabber> x11) : x11_(std::move(x11)) {}

  GrabResult grab(uint32_t id, const KeyCombo& combo, std::function<void()> onPressed) override {
    switch (x11_->grab(id, combo.keysym, combo.control, combo.alt, std::move(onPressed))) {
      case X11KeyGrabber::Result::grabbed: return GrabResult::grabbed;
      case X11KeyGrabber::Result::taken: return GrabResult::taken;
      case X11KeyGrabber::Result::noKey: return GrabResult::noKey;
    }
    // A value added to Result without a case above ends up here and is reported as noKey.
    return GrabResult::noKey;
  }
  void ungrab(uint32_t id) override { x11_->ungrab(id); }

 private:
  std::unique_ptr<X11KeyGrabber> x11_;
};

// On Wayland: the desktop portal's GlobalShortcuts.
class PortalGrabberAdapter : public KeyGrabber {
 public:
  explicit PortalGrabberAdapter(std::unique_ptr<PortalKeyGrabber> portal)
      : portal_(std::move(portal)) {}

  GrabResult grab(uint32_t id, const KeyCombo& combo, std::function<void()> onPressed) override {
    switch (portal_->grab(id, combo.keysym, combo.control, combo.alt, std::move(onPressed))) {
      case PortalKeyGrabber::Result::grabbed: return GrabResult::grabbed;
      case PortalKeyGrabber::Result::taken: return GrabResult::taken;
      case PortalKeyGrabber::Result::noKey: return GrabResult::noKey;
    }
    return GrabResult::noKey;
  }
  void ungrab(uint32_t id) override { portal_->ungrab(id); }

 private:
  std::unique_ptr<PortalKeyGrabber> portal_;
};

}  // namespace

std::shared_ptr<KeyGrabber> makeKeyGrabber(SessionKind session) {
  if (session == SessionKind::wayland) {
    // Without the portal's GlobalShortcuts the keys are absent (the grabber logs it once).
    auto portal = PortalKeyGrabber::forSession();
    // The adapter calls portal_ without checking it, so a missing backend has to become a null
    // grabber here; callers test the returned pointer before using it.
    if (!portal) return nullptr;
    return std::make_shared<PortalGrabberAdapter>(std::move(portal));
  }
  auto x11 = X11KeyGrabber::forApplication();
  if (!x11) return nullptr;
  return std::make_shared<SystemKeyGrabber>(std::move(x11));
}

}  // namespace orbelline
