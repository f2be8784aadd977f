#include "ui/WindowGone.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

namespace orbelline::ui {

namespace {
// About one frame of a 60 Hz compositor, and a little more.
constexpr int waylandFrameMs = 20;
}  // namespace

WindowGone::WindowGone(QWidget* window) {
  const QString name = QGuiApplication::platformName();
  platform_ = name == QLatin1String("xcb")       ? Platform::x11
              : name == QLatin1String("wayland") ? Platform::wayland
                                                 : Platform::other;
  if (platform_ == Platform::x11 && window && window->isVisible() && !window->isMinimized()) {
    window_ = window->winId();
    QCoreApplication::instance()->installNativeEventFilter(this);
  } else if (platform_ == Platform::x11) {
    gone_ = true;  // not on the screen to begin with
  }
}

WindowGone::~WindowGone() {
  if (window_) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowGone::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (gone_ || eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The server's own report (not a copy another client sent) that the window left the screen.
  if (event->response_type == XCB_UNMAP_NOTIFY) {
    const auto* unmap = static_cast<const xcb_unmap_notify_event_t*>(message);
    if (unmap->window == window_) {
      gone_ = true;
      emit finished();
    }
  }
  return false;  // Qt handles the event as always
}

QCoro::Task<bool> WindowGone::wait(int limitMs) {
  if (platform_ == Platform::wayland) {
    QTimer frame;
    frame.setSingleShot(true);
    frame.start(waylandFrameMs);
    co_await frame;
    co_return true;
  }
  if (platform_ == Platform::other || gone_) co_return true;
  QTimer limit;
  limit.setSingleShot(true);
  connect(&limit, &QTimer::timeout, this, &WindowGone::finished);
  limit.start(limitMs);
  co_await qCoro(this, &WindowGone::finished);
  co_return gone_;
}

}  // namespace orbelline::ui
