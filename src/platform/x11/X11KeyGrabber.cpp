/*
 * Turns key presses on the X root windows into callbacks. Building the grabber collects the roots,
 * the key symbols and the NumLock bit, then installs the filter; grab() registers a key with the
 * server, and the filter matches incoming events against the list of grabs. State holds that list,
 * and a grab enters it after the server has accepted its combinations. Destruction removes the
 * filter first, then lets State release the keys.
 */
#include "platform/x11/X11KeyGrabber.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace orbelline {
namespace {

constexpr uint32_t numLockKeysym = 0xff7f;  // XK_Num_Lock
constexpr uint8_t badAccess = 10;

struct KeySymbolsDeleter {
  void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

struct Grab {
  uint32_t id = 0;
  std::vector<xcb_keycode_t> keycodes;
  uint16_t modifiers = 0;
  std::function<void()> onPressed;
  // Auto-repeat: a press while the key is down (detectable auto-repeat) or a press at the very
  // time of the release just before it (plain auto-repeat) is not a new press.
  bool down = false;
  xcb_timestamp_t lastReleaseTime = 0;
  // Tells a real release time from the initial 0, which a press could otherwise match.
  bool released = false;
};

}  // namespace

// Lives on the main thread, as does the Qt connection's event processing that calls the filter.
struct X11KeyGrabber::State : QAbstractNativeEventFilter {
  xcb_connection_t* connection = nullptr;
  std::vector<xcb_window_t> roots;
  std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter> symbols;
  uint16_t numLockMask = XCB_MOD_MASK_2;
  std::vector<Grab> grabs;

  ~State() override {
    // Once the application is gone so is its connection, and the server has dropped the grabs.
    if (!QCoreApplication::instance()) return;
    for (const Grab& grab : grabs) ungrabKeys(grab);
    xcb_flush(connection);
  }

  // X matches a grab's modifiers exactly, so CapsLock and NumLock need grabs of their own. With
  // NumLock on Mod2, Control (0x04) gives 0x04, 0x06, 0x14 and 0x16.
  std::vector<uint16_t> lockVariants(uint16_t modifiers) const {
    return {modifiers, static_cast<uint16_t>(modifiers | XCB_MOD_MASK_LOCK),
            static_cast<uint16_t>(modifiers | numLockMask),
            static_cast<uint16_t>(modifiers | XCB_MOD_MASK_LOCK | numLockMask)};
  }

  // Several keys can produce one keysym, so the result is a list; it is empty when none does. The
  // library's array ends with XCB_NO_SYMBOL and is released with free().
  std::vector<xcb_keycode_t> keycodesFor(uint32_t keysym) const {
    std::vector<xcb_keycode_t> result;
    std::unique_ptr<xcb_keycode_t, FreeDeleter> codes(
        xcb_key_symbols_get_keycode(symbols.get(), keysym));
    if (!codes) return result;
    for (const xcb_keycode_t* code = codes.get(); *code != XCB_NO_SYMBOL; ++code) {
      result.push_back(*code);
    }
    return result;
  }

  // The modifier bit that NumLock sets on this keyboard (Mod2 on nearly every layout).
  void findNumLockMask() {
    const std::vector<xcb_keycode_t> numLockCodes = keycodesFor(numLockKeysym);
    if (numLockCodes.empty()) return;
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, FreeDeleter> reply(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!reply) return;
    const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    // The map has eight rows, Shift, Lock, Control and Mod1 to Mod5, of perModifier codes each.
    // With 4 per row, a NumLock code at index 17 is in row 4, so the mask is 1 << 4 = 0x10, which
    // is Mod2. When nothing is found the Mod2 default stays.
    for (int modifier = 0; modifier < 8; ++modifier) {
      for (int i = 0; i < perModifier; ++i) {
        const xcb_keycode_t code = map[modifier * perModifier + i];
        if (code != 0 &&
            std::find(numLockCodes.begin(), numLockCodes.end(), code) != numLockCodes.end()) {
          numLockMask = static_cast<uint16_t>(1u << modifier);
          return;
        }
      }
    }
  }

  void ungrabKeys(const Grab& grab) {
    for (xcb_window_t root : roots) {
      for (xcb_keycode_t code : grab.keycodes) {
        for (uint16_t modifiers : lockVariants(grab.modifiers)) {
          xcb_ungrab_key(connection, code, root, modifiers);
        }
      }
    }
  }

  Grab* grabFor(xcb_keycode_t code, uint16_t state) {
    // Undoes lockVariants() and keeps the eight modifier bits, dropping the mouse buttons and
    // keyboard group above them. Control+Alt with NumLock on Mod2 arrives as 0x1c and is looked up
    // as 0x0c; a held Shift stays in and prevents a match.
    const uint16_t modifiers = state & ~(XCB_MOD_MASK_LOCK | numLockMask) & 0xff;
    for (Grab& grab : grabs) {
      if (grab.modifiers == modifiers &&
          std::find(grab.keycodes.begin(), grab.keycodes.end(), code) != grab.keycodes.end()) {
        return &grab;
      }
    }
    return nullptr;
  }

  // Looks at the key alone: if Control is let go before the key, the release no longer carries the
  // modifiers of the grab, and grabFor() would miss it, leaving down set and later presses
  // ignored.
  Grab* grabHoldingKey(xcb_keycode_t code) {
    for (Grab& grab : grabs) {
      if (grab.down &&
          std::find(grab.keycodes.begin(), grab.keycodes.end(), code) != grab.keycodes.end()) {
        return &grab;
      }
    }
    return nullptr;
  }

  bool isRoot(xcb_window_t window) const {
    return std::find(roots.begin(), roots.end(), window) != roots.end();
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
      const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
      if (!isRoot(press->event)) return false;
      Grab* grab = grabFor(press->detail, press->state);
      if (!grab) return false;
      // With plain auto-repeat, a release at time 5000 followed by a press at 5000 is a repeat; a
      // press at 5090 is a new one.
      const bool repeat = grab->down || (grab->released && grab->lastReleaseTime == press->time);
      grab->down = true;
      if (!repeat && grab->onPressed) {
        // Called through a copy because the callback may call grab() or ungrab(), which can move
        // or erase the entry that the pointer refers to. Nothing may use that pointer after the
        // call.
        const std::function<void()> onPressed = grab->onPressed;
        onPressed();
      }
      return true;
    }
    if (type == XCB_KEY_RELEASE) {
      const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event);
      if (!isRoot(release->event)) return false;
      Grab* grab = grabHoldingKey(release->detail);
      if (!grab) return false;
      grab->down = false;
      grab->released = true;
      grab->lastReleaseTime = release->time;
      return true;
    }
    return false;
  }
};

std::unique_ptr<X11KeyGrabber> X11KeyGrabber::forApplication() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return nullptr;
  auto state = std::make_unique<State>();
  state->connection = x11->connection();
  for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(state->connection));
       it.rem > 0; xcb_screen_next(&it)) {
    state->roots.push_back(it.data->root);
  }
  state->symbols.reset(xcb_key_symbols_alloc(state->connection));
  if (!state->symbols || state->roots.empty()) return nullptr;
  state->findNumLockMask();
  // Installed last, when the state is complete. The application does not own the filter, so the
  // destructor removes it before state_ is freed.
  app->installNativeEventFilter(state.get());
  return std::unique_ptr<X11KeyGrabber>(new X11KeyGrabber(std::move(state)));
}

X11KeyGrabber::X11KeyGrabber(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11KeyGrabber::~X11KeyGrabber() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    app->removeNativeEventFilter(state_.get());
  }
}

X11KeyGrabber::Result X11KeyGrabber::grab(uint32_t id, uint32_t keysym, bool control, bool alt,
                                          std::function<void()> onPressed) {
  // A repeated id replaces its earlier grab, and that one is gone even when the new key fails.
  ungrab(id);
  Grab grab;
  grab.id = id;
  grab.keycodes = state_->keycodesFor(keysym);
  if (grab.keycodes.empty()) return Result::noKey;
  grab.modifiers =
      static_cast<uint16_t>((control ? XCB_MOD_MASK_CONTROL : 0) | (alt ? XCB_MOD_MASK_1 : 0));
  grab.onPressed = std::move(onPressed);

  // owner_events 0: the press and its release are reported on the root window even while one of
  // our own windows has the focus (with 1 they would go to that window, where the filter does not
  // look, and the keys were dead whenever the application's window was active).
  std::vector<xcb_void_cookie_t> cookies;
  // All requests are sent before the first answer is read, so the wait is about one round trip
  // instead of one per combination; one key on one root makes 4 requests.
  for (xcb_window_t root : state_->roots) {
    for (xcb_keycode_t code : grab.keycodes) {
      for (uint16_t modifiers : state_->lockVariants(grab.modifiers)) {
        cookies.push_back(xcb_grab_key_checked(state_->connection, 0, root, modifiers, code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      }
    }
  }
  bool taken = false;
  bool failed = false;
  for (xcb_void_cookie_t cookie : cookies) {
    std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(
        xcb_request_check(state_->connection, cookie));
    if (error) {
      failed = true;
      taken = taken || error->error_code == badAccess;
    }
  }
  if (failed) {
    // Half a grab would fire only in some lock states: give back what was had.
    state_->ungrabKeys(grab);
    xcb_flush(state_->connection);
    return taken ? Result::taken : Result::noKey;
  }
  state_->grabs.push_back(std::move(grab));
  return Result::grabbed;
}

void X11KeyGrabber::ungrab(uint32_t id) {
  auto& grabs = state_->grabs;
  const auto it =
      std::find_if(grabs.begin(), grabs.end(), [id](const Grab& grab) { return grab.id == id; });
  if (it == grabs.end()) return;
  state_->ungrabKeys(*it);
  xcb_flush(state_->connection);
  grabs.erase(it);
}

}  // namespace orbelline
