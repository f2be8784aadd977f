#pragma once
// Which display server the desktop session runs on, which decides where the screen and the hot
// keys come from: X11 (XCB grabs) or Wayland (the desktop portal and PipeWire).
//
// A session is Wayland when XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set; otherwise it
// is X11. ORBELLINE_SESSION_TYPE ("x11" or "wayland") overrides both, for tests and for users
// whose session variables are wrong; any other value of it is ignored.
#include <string>

namespace orbelline {

enum class SessionKind { x11, wayland };

// The environment variables the choice reads; empty = unset.
struct SessionEnvironment {
  std::string sessionOverride;  // ORBELLINE_SESSION_TYPE
  std::string xdgSessionType;   // XDG_SESSION_TYPE
  std::string waylandDisplay;   // WAYLAND_DISPLAY
};

SessionKind chooseSessionKind(const SessionEnvironment& env);
// The variables of this process.
SessionEnvironment currentSessionEnvironment();
// chooseSessionKind(currentSessionEnvironment()).
SessionKind currentSessionKind();
// "x11" or "wayland", as in the override.
const char* sessionKindName(SessionKind kind);

}  // namespace orbelline
