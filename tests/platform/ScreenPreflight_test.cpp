// The session half of the screen preflight; the display half runs on the bench
// (X11ScreenGrabber_e2e_test).
#include <gtest/gtest.h>

#include "platform/x11/X11ScreenGrabber.h"

namespace orbelline {
namespace {

TEST(ScreenPreflight, AWaylandSessionCannotBeCapturedThroughX11) {
  struct Case {
    const char* sessionType;
    const char* waylandDisplay;
    bool allowed;
  } cases[] = {
      {"", "", true},               // a plain X session started without a session manager
      {"x11", "", true},
      {"tty", "", true},
      {"wayland", "", false},
      {"x11", "wayland-0", false},  // a Wayland compositor is running for this user
      {"wayland", "wayland-0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(waylandSessionAllowsCapture(c.sessionType, c.waylandDisplay), c.allowed)
        << c.sessionType << " / " << c.waylandDisplay;
  }
}

}  // namespace
}  // namespace orbelline
