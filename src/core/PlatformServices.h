#pragma once
// The platform's services, as the composition root hands them down: where the screen comes from,
// the cameras, the sound input devices and the sound server's inputs, and the hot keys' grabber.
// platform/SystemPlatform.h makes the system's (X11 or Wayland, V4L2 and udev, PulseAudio); tests
// build one from tests/fakes.
//
// Threads: made and handed down on the main thread; each object keeps its own contract.
#include <memory>

#include "core/CameraDevices.h"
#include "core/InputDevices.h"
#include "core/KeyGrabber.h"
#include "core/ScreenAccess.h"
#include "core/SoundInputs.h"

namespace orbelline {

struct PlatformServices {
  std::shared_ptr<ScreenAccess> screen;
  std::shared_ptr<CameraDevices> cameras;
  std::shared_ptr<InputDevices> inputDevices;
  std::shared_ptr<SoundInputs> sound;
  // The hot keys' grabber; none when the session offers no global keys.
  std::shared_ptr<KeyGrabber> keyGrabber;
};

}  // namespace orbelline
