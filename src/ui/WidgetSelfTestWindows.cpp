/*
 * Gives the self-test its access to the running application by walking the live top-level widgets
 * at each call, so no window list is kept between calls. Listing and picture taking both go
 * through applicationWindows and isOnScreen and so agree on order and visibility. Clicking the
 * status item and quitting are handed to functions given at construction, and
 * runSelfTestIfRequested ties these together for one awaited run.
 */
#include "ui/WidgetSelfTestWindows.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>
#include <QWindow>

#include "app/SelfTest.h"

namespace orbelline {
namespace {

constexpr int kMinPictureWidth = 300;

bool isApplicationWindow(const QWidget* widget) {
  const Qt::WindowType type = widget->windowType();
  return widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip && type != Qt::Desktop;
}

// Top-level widgets in the order their native windows were made (QApplication::topLevelWidgets
// has no order of its own), then those never shown.
QList<QWidget*> applicationWindows() {
  QList<QWidget*> widgets;
  const QWidgetList all = QApplication::topLevelWidgets();
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    for (QWidget* widget : all) {
      // A native window without a widget matches nothing here, and widgets without a handle are
      // left to the second loop, so none is listed twice.
      if (widget->windowHandle() == window && isApplicationWindow(widget)) widgets.append(widget);
    }
  }
  for (QWidget* widget : all) {
    if (!widget->windowHandle() && isApplicationWindow(widget)) widgets.append(widget);
  }
  return widgets;
}

// Visible as the user sees it: shown and not minimised.
bool isOnScreen(const QWidget* widget) { return widget->isVisible() && !widget->isMinimized(); }

}  // namespace

WidgetSelfTestWindows::WidgetSelfTestWindows(std::function<bool()> clickStatusItem,
                                             std::function<void()> quit)
    : clickStatusItem_(std::move(clickStatusItem)), quit_(std::move(quit)) {}

std::vector<WindowInfo> WidgetSelfTestWindows::windows() const {
  std::vector<WindowInfo> list;
  for (const QWidget* widget : applicationWindows()) {
    list.push_back({widget->windowTitle().toStdString(), isOnScreen(widget),
                    static_cast<double>(widget->frameGeometry().width())});
  }
  return list;
}

void WidgetSelfTestWindows::writeWindowPictures(const std::filesystem::path& file) {
  const QString path = QString::fromStdString(file.string());
  for (QWidget* widget : applicationWindows()) {
    // The frame width counts and must exceed the limit: 300 is skipped, 301 is grabbed.
    if (!isOnScreen(widget) || widget->frameGeometry().width() <= kMinPictureWidth) continue;
    widget->grab().save(path, "PNG");  // a failure leaves the file as it was
  }
}

// An empty function answers false; calling it would throw std::bad_function_call.
bool WidgetSelfTestWindows::clickStatusItem() { return clickStatusItem_ && clickStatusItem_(); }

void WidgetSelfTestWindows::quitApplication() {
  if (quit_) quit_();
  else QCoreApplication::quit();
}

QCoro::Task<> runSelfTestIfRequested(LiveState& state, std::function<bool()> clickStatusItem) {
  std::vector<std::string> arguments;
  for (const QString& argument : QCoreApplication::arguments())
    arguments.push_back(argument.toStdString());
  // Lives in the coroutine's frame, so it outlasts each suspension of the run below.
  WidgetSelfTestWindows windows(std::move(clickStatusItem));
  co_await SelfTest::runIfRequested(state, windows, std::move(arguments));
}

}  // namespace orbelline
