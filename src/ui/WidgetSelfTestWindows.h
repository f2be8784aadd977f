#pragma once
// The self-test's view of the window layer with Qt Widgets: the application's top-level windows
// (popups and tool tips left out) in the order the windowing system got them, their content
// grabbed with QWidget::grab into PNG files, the status item's button, and quitting.
//
// Main thread only.
#include <functional>

#include "app/SelfTestWindows.h"

namespace orbelline {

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

}  // namespace orbelline
