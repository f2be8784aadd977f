/*
 * Picks X11 or Wayland for the session from three environment strings, with the reading of the
 * environment kept apart from the choice, so that the choice depends on its argument alone.
 */
#include "platform/wayland/SessionType.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace orbelline {
namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  // getenv() gives null for an unset variable, which must not reach the std::string constructor;
  // unset and empty therefore look the same to the choice.
  return value ? value : "";
}

}  // namespace

SessionKind chooseSessionKind(const SessionEnvironment& env) {
  const std::string forced = lowered(env.sessionOverride);
  if (forced == "x11") return SessionKind::x11;
  if (forced == "wayland") return SessionKind::wayland;
  if (lowered(env.xdgSessionType) == "wayland") return SessionKind::wayland;
  if (!env.waylandDisplay.empty()) return SessionKind::wayland;
  return SessionKind::x11;
}

SessionEnvironment currentSessionEnvironment() {
  return {variable("ORBELLINE_SESSION_TYPE"), variable("XDG_SESSION_TYPE"),
          variable("WAYLAND_DISPLAY")};
}

SessionKind currentSessionKind() { return chooseSessionKind(currentSessionEnvironment()); }

const char* sessionKindName(SessionKind kind) {
  return kind == SessionKind::wayland ? "wayland" : "x11";
}

}  // namespace orbelline
