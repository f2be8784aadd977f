/*
 * Gathers the screen, camera, audio and hot-key services into one PlatformServices, reading the
 * session kind once so that screen access and key grabber are chosen for the same session.
 */
#include "platform/SystemPlatform.h"

#include "platform/SystemKeyGrabber.h"
#include "platform/SystemScreenAccess.h"
#include "platform/pulse/PulseInputDevices.h"
#include "platform/pulse/PulseSoundInputs.h"
#include "platform/v4l2/V4l2CameraDevices.h"
#include "platform/wayland/SessionType.h"

namespace orbelline {

PlatformServices systemPlatform() {
  const SessionKind session = currentSessionKind();
  PlatformServices services;
  services.screen = makeScreenAccess(session);
  services.cameras = makeV4l2CameraDevices();
  services.inputDevices = makePulseInputDevices();
  services.sound = makePulseSoundInputs();
  // Null when the session offers no grabs.
  services.keyGrabber = makeKeyGrabber(session);
  return services;
}

}  // namespace orbelline
