#pragma once
// The one place the platform is chosen: the session's screen (Wayland through the desktop portal
// and PipeWire when the session is Wayland, else X11), V4L2 cameras watched through udev,
// PulseAudio's devices and inputs, and the session's hot-key grabber (the portal's GlobalShortcuts
// on Wayland, the X server's grabs on X11). Called by each program's main (the composition root)
// after its Qt application object exists (the X11 grabber uses Qt's X connection).
//
// Main thread.
#include "core/PlatformServices.h"

namespace orbelline {

PlatformServices systemPlatform();

}  // namespace orbelline
