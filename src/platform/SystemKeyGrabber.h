#pragma once
// The session's KeyGrabber: the desktop portal's GlobalShortcuts on Wayland (PortalKeyGrabber),
// grabs on the root window of Qt's own X connection on X11 (X11KeyGrabber).
//
// Main thread only.
#include <memory>

#include "core/KeyGrabber.h"
#include "platform/wayland/SessionType.h"

namespace orbelline {

// None when the session offers no grabs (no X11 display under Qt, no GlobalShortcuts portal).
std::shared_ptr<KeyGrabber> makeKeyGrabber(SessionKind session);

}  // namespace orbelline
