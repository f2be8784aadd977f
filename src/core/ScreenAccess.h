#pragma once
// Where the screen comes from in this session, for the application state: on X11 the displays of
// the X server (nothing to ask; the preflight says whether the display can be captured), on
// Wayland the monitor the desktop portal grants (its dialog the first time; later launches reuse
// the choice through the restore token kept in the settings store).
//
// Main thread only.
#include <QCoroTask>

#include <memory>

#include "core/ScreenSource.h"

namespace orbelline {

class SettingsStore;

class ScreenAccess {
 public:
  virtual ~ScreenAccess() = default;
  // The screen source the displays and the engines' streams come from.
  virtual std::shared_ptr<ScreenSource> source() = 0;
  // Asks for the screen where the session needs to; askAgain ignores a remembered choice (the
  // dialog shows again). True when the screen can be captured now. settings keeps the remembered
  // choice and must outlive the call.
  virtual QCoro::Task<bool> request(bool askAgain, SettingsStore& settings) = 0;
};

// The session's own: Wayland (the desktop portal and PipeWire) or X11. One for the process.
std::shared_ptr<ScreenAccess> systemScreenAccess();

// The settings key of the portal's restore token.
inline constexpr const char* kScreenCastRestoreTokenKey = "screenCastRestoreToken";

}  // namespace orbelline
