#pragma once
// The seam under the hot keys: system-wide grabs of key combinations. The X11 implementation grabs
// on the root window of Qt's own X connection, the Wayland one asks the desktop portal
// (platform/SystemKeyGrabber.h); tests use tests/fakes/FakeKeyGrabber.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orbelline {

struct KeyCombo {
  uint32_t keysym = 0;  // the X keysym of the key, e.g. 0x72 for "r"
  bool control = false;
  bool alt = false;
  std::string name;  // as logged and shown, e.g. "Ctrl+Alt+R"
};

// Lives on the main thread; every call is made there and onPressed is called there.
class KeyGrabber {
 public:
  virtual ~KeyGrabber() = default;
  enum class GrabResult {
    grabbed,
    taken,  // another client holds the combination: it will never fire for us
    noKey,  // the keyboard has no key for the keysym
  };
  // Grabs combo under the given id (ids are unique per grabber) with the NumLock and CapsLock
  // variants. onPressed runs on the main thread, from the event loop, once per press (a key held
  // down does not repeat).
  virtual GrabResult grab(uint32_t id, const KeyCombo& combo, std::function<void()> onPressed) = 0;
  // Releases the grab of id; nothing happens for an id that is not grabbed.
  virtual void ungrab(uint32_t id) = 0;
};

}  // namespace orbelline
