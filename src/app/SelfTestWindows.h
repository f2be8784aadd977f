#pragma once
// What the self-test needs of the window layer: the application's windows as the user would see
// them, pictures of their content, the status item's button and quitting. ui/WidgetSelfTestWindows
// implements it with Qt Widgets; tests use a fake. Main thread only.
#include <filesystem>
#include <string>
#include <vector>

namespace orbelline {

struct WindowInfo {
  std::string title;
  bool visible = false;  // shown on screen (a minimised window is not visible)
  double width = 0;      // the frame's width in device-independent pixels
};

class SelfTestWindows {
 public:
  virtual ~SelfTestWindows() = default;
  // Every window of the application, in the platform's order.
  virtual std::vector<WindowInfo> windows() const = 0;
  // For each window in that order that is visible and wider than 300 pixels, renders its content
  // and writes it as a PNG image to `file` (so the last such window wins). Failures are ignored.
  virtual void writeWindowPictures(const std::filesystem::path& file) = 0;
  // Clicks the status item's button; false when there is no button to click.
  virtual bool clickStatusItem() = 0;
  // Ends the application (as its own quit command would).
  virtual void quitApplication() = 0;
};

}  // namespace orbelline
