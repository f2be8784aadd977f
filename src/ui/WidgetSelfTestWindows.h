#pragma once
// The self-test's view of the window layer with Qt Widgets: the application's top-level windows
// (popups and tool tips left out) in the order the windowing system got them, their content
// grabbed with QWidget::grab into PNG files, the status item's button, and quitting.
//
// Main thread only.
#include <QCoroTask>

#include <functional>

#include "app/SelfTestWindows.h"

namespace orbelline {

class LiveState;

class WidgetSelfTestWindows : public SelfTestWindows {
 public:
  // clickStatusItem: clicks the status item's button and says whether there was one (the tray
  // item's own click handler); quit: ends the application (by default QCoreApplication::quit).
  explicit WidgetSelfTestWindows(std::function<bool()> clickStatusItem,
                                 std::function<void()> quit = {});

  std::vector<WindowInfo> windows() const override;
  void writeWindowPictures(const std::filesystem::path& file) override;
  bool clickStatusItem() override;
  void quitApplication() override;

 private:
  std::function<bool()> clickStatusItem_;
  std::function<void()> quit_;
};

// The shell's self-test hook, for after the state's launch: runs the self-test that the process's
// arguments ask for on the application's windows. clickStatusItem as above.
QCoro::Task<> runSelfTestIfRequested(LiveState& state, std::function<bool()> clickStatusItem);

}  // namespace orbelline
