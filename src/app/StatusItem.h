#pragma once
// What recording control needs of the tray item that stands in for the window while a recording
// runs: show it (and get the window out of the way), move its clock on, hide it (and bring the
// window back). The tray implementation is ui/RecordingStatus; tests use a fake.
//
// Main thread only.
#include <QCoroTask>
#include <QImage>

namespace orbelline {

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // Takes the window off the screen before a recording starts (hidden, or minimised where no tray
  // can bring it back) and finishes once it is really gone, so that the first recorded frame does
  // not show it. Finishes at once when there is no window.
  virtual QCoro::Task<> clearScreen() { co_return; }
  // Shows the item with the clock at 0 and hides the window.
  virtual void show() = 0;
  // Flips the dot between bright and dim and shows the clock for elapsedSeconds. Nothing while
  // the item is not shown.
  virtual void update(double elapsedSeconds) = 0;
  // Removes the item and brings the window to the front.
  virtual void hide() = 0;
  // "● " + the clock as the item shows it now; a null image when the item is not shown.
  virtual QImage snapshot() const = 0;
};

}  // namespace orbelline
