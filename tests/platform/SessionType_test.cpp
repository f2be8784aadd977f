/*
 * Checks the choice between X11 and Wayland as a table of environment values, passed in a struct
 * so that the process's own variables play no part. A second test ties the printed names to the
 * words the override accepts.
 */
#include "platform/wayland/SessionType.h"

#include <gtest/gtest.h>

namespace orbelline {
namespace {

TEST(SessionType, ChoosesFromTheSessionVariablesWithTheOverrideFirst) {
  struct Case {
    SessionEnvironment env;
    SessionKind expected;
  };
  // Each env holds the override, the session type and the Wayland display name, in that order.
  const Case cases[] = {
      {{"", "", ""}, SessionKind::x11},                       // nothing set: X11
      {{"", "x11", ""}, SessionKind::x11},
      {{"", "wayland", ""}, SessionKind::wayland},
      {{"", "Wayland", ""}, SessionKind::wayland},             // case does not matter
      {{"", "", "wayland-0"}, SessionKind::wayland},           // only the socket name
      {{"", "tty", "wayland-1"}, SessionKind::wayland},
      {{"", "x11", "wayland-1"}, SessionKind::wayland},        // either variable is enough
      {{"x11", "wayland", "wayland-0"}, SessionKind::x11},     // the override wins
      {{"wayland", "x11", ""}, SessionKind::wayland},
      {{"WAYLAND", "", ""}, SessionKind::wayland},
      {{"mir", "wayland", ""}, SessionKind::wayland},          // an unknown override is ignored
      {{"mir", "", ""}, SessionKind::x11},
  };
  for (const Case& c : cases) {
    // All the cases share this one line, so the inputs are printed to tell which row failed.
    EXPECT_EQ(chooseSessionKind(c.env), c.expected)
        << "override=" << c.env.sessionOverride << " XDG_SESSION_TYPE=" << c.env.xdgSessionType
        << " WAYLAND_DISPLAY=" << c.env.waylandDisplay;
  }
}

TEST(SessionType, NamesMatchTheOverrideValues) {
  // Compares the characters, not the pointers.
  EXPECT_STREQ(sessionKindName(SessionKind::x11), "x11");
  EXPECT_STREQ(sessionKindName(SessionKind::wayland), "wayland");
}

}  // namespace
}  // namespace orbelline
