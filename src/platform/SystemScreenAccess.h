#pragma once
// The session's ScreenAccess: on X11 the X server's displays (X11ScreenSource), on Wayland the
// monitor the desktop portal grants, streamed over PipeWire (WaylandScreenCapture).
//
// Main thread only.
#include <memory>

#include "core/ScreenAccess.h"
#include "platform/wayland/SessionType.h"

namespace orbelline {

std::shared_ptr<ScreenAccess> makeScreenAccess(SessionKind session);

}  // namespace orbelline
