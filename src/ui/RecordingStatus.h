#pragma once
// The tray item that stands in for the window while a recording runs: a red dot that is drawn
// bright and dim on alternate updates, the recording clock in its tool tip (and in its title where
// the tray shows one), and a click that shows or hides the window. Without a system tray the
// window is minimised instead of hidden, so that it stays reachable from the task bar.
//
// `panel` is the first top-level window whose object name begins with "main", else the first
// titled "Orbelline Live".
//
// Its right-click menu: "Show Window", then the actions given to setMenuActions (the window's own
// record command, which reads "Stop and Save" during a recording, and Quit).
//
// Before a recording starts, clearScreen() takes the window off the screen and waits until it is
// gone: on X11 until the X server reports it unmapped, elsewhere for the compositor to take the
// hide (the engine then records from its next screen picture); at most clearScreenLimitMs.
//
// Main thread only. One object for the process (shared()); the tray icon exists from show() to
// hide(); blinkOn keeps its value between recordings.
#include <QImage>
#include <QObject>

#include <functional>
#include <memory>

#include "app/StatusItem.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace orbelline {

class RecordingStatus : public QObject, public StatusItem {
  Q_OBJECT
 public:
  static RecordingStatus& shared();

  // trayAvailable, asked at each show(): whether a system tray can take the item
  // (QSystemTrayIcon::isSystemTrayAvailable for the shared object; tests choose).
  explicit RecordingStatus(std::function<bool()> trayAvailable);
  ~RecordingStatus() override;

  QCoro::Task<> clearScreen() override;
  void show() override;
  void update(double elapsedSeconds) override;
  void hide() override;
  QImage snapshot() const override;

  // The tray icon's click: hides panel when it is visible and active, else brings it to the front.
  void clicked();

  // The commands of the right-click menu after "Show Window" (not owned; they must outlive the
  // item). Set before the first show().
  void setMenuActions(QList<QAction*> actions);
  // The right-click menu (exists from the construction on, shown by the tray).
  QMenu* menu() const { return menu_.get(); }
  QAction* showAction() const { return showAction_; }

  static constexpr int clearScreenLimitMs = 1000;

  static constexpr const char* toolTipText =
      "Orbelline Live is recording – click to show the panel";

  // What the item shows now (for tests and the self-test).
  bool isShown() const { return shown_; }
  bool blinkOn() const { return blinkOn_; }
  QString clockText() const { return clockText_; }
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }
  static QWidget* panel();

 private:
  void hidePanel();
  void bringPanelToFront();

  std::function<bool()> trayAvailable_;
  std::unique_ptr<QMenu> menu_;
  QAction* showAction_ = nullptr;
  std::unique_ptr<QSystemTrayIcon> tray_;
  bool shown_ = false;
  bool blinkOn_ = false;
  QString clockText_;
};

}  // namespace orbelline
