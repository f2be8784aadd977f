#pragma once
// System-wide key grabs on the root window of the Qt application's own X connection: each grab
// covers the key with its modifiers and with the CapsLock and NumLock variants, so the key works
// whatever the lock state. Presses arrive through a native event filter on the main thread; a key
// held down does not repeat (neither detectable nor plain X auto-repeat).
//
// Main thread only. Ungrabs everything and removes its filter when destroyed.
#include <cstdint>
#include <functional>
#include <memory>

namespace orbelline {

class X11KeyGrabber {
 public:
  // The grabber over the running QGuiApplication's X connection; null when there is no
  // QGuiApplication or it does not run on X11.
  static std::unique_ptr<X11KeyGrabber> forApplication();
  ~X11KeyGrabber();
  X11KeyGrabber(const X11KeyGrabber&) = delete;
  X11KeyGrabber& operator=(const X11KeyGrabber&) = delete;

  enum class Result { grabbed, taken, noKey };
  // Grabs keysym with Control and/or Alt (Mod1) under id. `taken` when another client holds any
  // of the key's combinations (BadAccess; whatever part could be had is released again); `noKey`
  // when no key of the keyboard produces keysym. onPressed runs on the main thread.
  Result grab(uint32_t id, uint32_t keysym, bool control, bool alt,
              std::function<void()> onPressed);
  void ungrab(uint32_t id);

 private:
  struct State;
  explicit X11KeyGrabber(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orbelline
