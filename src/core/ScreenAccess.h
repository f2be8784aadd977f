#pragma once
// Where the screen comes from in this session, for the application state: on X11 the displays of
// the X server (nothing to ask; the preflight says whether the display can be captured), on
// Wayland the monitor the desktop portal grants (its dialog the first time; later launches reuse
// the choice through the restore token kept in the settings store). The session's own is made by
// the composition root (platform/SystemPlatform.h); tests use FakeScreenAccess
// (tests/fakes/FakeScreenSource.h).
//
// Main thread only.
#include <QCoroTask>

#include <memory>
#include <string>

#include "core/ScreenSource.h"

namespace orbelline {

// Where the portal's restore token is kept between launches (the settings store implements it).
// Called on the main thread.
class RestoreTokenStore {
 public:
  virtual ~RestoreTokenStore() = default;
  virtual std::string screenCastRestoreToken() const = 0;
  // An empty token forgets the stored one.
  virtual void setScreenCastRestoreToken(const std::string& token) = 0;
};

class ScreenAccess {
 public:
  virtual ~ScreenAccess() = default;
  // The screen source the displays and the engines' streams come from.
  virtual std::shared_ptr<ScreenSource> source() = 0;
  // Asks for the screen where the session needs to; askAgain ignores a remembered choice (the
  // dialog shows again). True when the screen can be captured now. tokens keeps the remembered
  // choice and must outlive the call.
  virtual QCoro::Task<bool> request(bool askAgain, RestoreTokenStore& tokens) = 0;
};

// The settings key of the portal's restore token.
inline constexpr const char* kScreenCastRestoreTokenKey = "screenCastRestoreToken";

}  // namespace orbelline
