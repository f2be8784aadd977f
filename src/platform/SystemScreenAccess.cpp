#include "app/ScreenAccess.h"

#include <exception>
#include <string>

#include "app/SettingsStore.h"
#include "core/Log.h"
#include "platform/wayland/SessionType.h"
#include "platform/wayland/WaylandScreenCapture.h"
#include "platform/x11/X11ScreenSource.h"

namespace orbelline {
namespace {

class X11ScreenAccess : public ScreenAccess {
 public:
  std::shared_ptr<ScreenSource> source() override { return source_; }
  QCoro::Task<bool> request(bool, SettingsStore&) override { co_return source_->canCapture(); }

 private:
  std::shared_ptr<ScreenSource> source_ = systemScreenSource();
};

// The restore token in the settings store of the request under way.
class SettingsRestoreTokens : public RestoreTokenStore {
 public:
  SettingsStore* settings = nullptr;

  std::string screenCastRestoreToken() const override {
    if (!settings) return {};
    return settings->textValue(kScreenCastRestoreTokenKey).value_or(QString()).toStdString();
  }
  void setScreenCastRestoreToken(const std::string& token) override {
    if (!settings) return;
    if (token.empty())
      settings->remove(kScreenCastRestoreTokenKey);
    else
      settings->setValue(kScreenCastRestoreTokenKey, QString::fromStdString(token));
  }
};

class WaylandScreenAccess : public ScreenAccess {
 public:
  std::shared_ptr<ScreenSource> source() override { return capture_; }

  QCoro::Task<bool> request(bool askAgain, SettingsStore& settings) override {
    if (!askAgain && capture_->preflight()) co_return true;
    tokens_->settings = &settings;
    bool granted = false;
    try {
      granted = co_await capture_->request(askAgain);
    } catch (const std::exception& error) {
      logLine(std::string("Képernyőmegosztás nem kérhető: ") + error.what());
    }
    tokens_->settings = nullptr;
    co_return granted;
  }

 private:
  std::shared_ptr<SettingsRestoreTokens> tokens_ = std::make_shared<SettingsRestoreTokens>();
  std::shared_ptr<WaylandScreenCapture> capture_ = std::make_shared<WaylandScreenCapture>(tokens_);
};

}  // namespace

std::shared_ptr<ScreenAccess> systemScreenAccess() {
  // Made on first use and kept to the end of the process: a portal session is not ended from a
  // static destructor after the application's event loop is gone (the bus ends it with us).
  static const auto* access = new std::shared_ptr<ScreenAccess>([]() -> std::shared_ptr<ScreenAccess> {
    if (currentSessionKind() == SessionKind::wayland) return std::make_shared<WaylandScreenAccess>();
    return std::make_shared<X11ScreenAccess>();
  }());
  return *access;
}

}  // namespace orbelline
