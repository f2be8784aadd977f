#pragma once
// Waits until a top-level window that is being hidden or minimised is really off the screen, so
// that a screen capture taken afterwards does not show it. On X11 that is the X server's
// UnmapNotify for the window (hiding unmaps it; a window manager unmaps an iconified one too),
// seen through a native event filter on the application's own X connection. On Wayland there is
// no such report: the wait gives Qt's event loop a turn to send the hide and the compositor one
// frame to take it (the engine then records from its next screen picture). Elsewhere (the
// offscreen platform) nothing is drawn and the wait ends at once.
//
// Main thread only. Make it before the window is hidden, so that no report is missed.
#include <QAbstractNativeEventFilter>
#include <QCoroTask>
#include <QObject>
#include <QWidget>

namespace orbelline::ui {

class WindowGone : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  explicit WindowGone(QWidget* window);
  ~WindowGone() override;

  // Finishes once the window is gone, or after limitMs at the latest. True when it was seen gone
  // (or the platform has nothing to wait for), false after the limit.
  QCoro::Task<bool> wait(int limitMs);

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 signals:
  void finished();

 private:
  enum class Platform { x11, wayland, other };
  Platform platform_;
  WId window_ = 0;
  bool gone_ = false;
};

}  // namespace orbelline::ui
