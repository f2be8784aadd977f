#pragma once
// The application's one window: "Orbelline Live", object name "main", fixed to the size of its
// content (LiveView), with the File menu's recording and layout commands, "Measure Sound Sync…"
// (ClapSyncDialog) and Quit.
//
// Closing the window while no recording runs quits the application; closing it while a recording
// starts, runs or is saved only hides it where a system tray can bring it back, and minimises it
// where none can (so the task bar still offers it). Quitting while a recording is not idle waits
// for finishBeforeQuit() and then quits.
//
// Main thread only.
#include <QMainWindow>

#include <functional>

class QAction;

namespace orbelline {
class LiveState;
}

namespace orbelline::ui {

class LiveView;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(LiveState& state, QWidget* parent = nullptr);

  LiveView* liveView() const { return view_; }
  QAction* recordAction() const { return record_; }
  QAction* switchMainAction() const { return switchMain_; }
  QAction* nextCornerAction() const { return nextCorner_; }
  QAction* quitAction() const { return quit_; }
  QAction* measureSyncAction() const { return measureSync_; }
  bool isQuitting() const { return quitting_; }

  // Brings the window to the front (a second start of the application, the tray item). On Wayland
  // an xdg-activation token from whoever asked lets the compositor hand it the focus.
  void bringToFront(const QString& activationToken = {});
  // Quits now when idle; otherwise saves the recording first, then quits.
  void requestQuit();

  // The process's main window, if one exists.
  static MainWindow* instance();

  // Whether a system tray can show the item that brings a hidden window back
  // (QSystemTrayIcon::isSystemTrayAvailable; tests choose).
  std::function<bool()> trayAvailable;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void showRecordCommand();

  LiveState& state_;
  LiveView* view_;
  QAction* record_;
  QAction* switchMain_;
  QAction* nextCorner_;
  QAction* quit_;
  QAction* measureSync_;
  bool quitting_ = false;
};

}  // namespace orbelline::ui
