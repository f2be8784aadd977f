#include "ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QMenuBar>
#include <QPointer>
#include <QSystemTrayIcon>

#include "app/ClapMeasurement.h"
#include "app/LiveState.h"
#include "ui/ClapSyncDialog.h"
#include "ui/Icons.h"
#include "ui/LiveView.h"
#include "ui/PhaseRules.h"

namespace orbelline::ui {

namespace {
QPointer<MainWindow> theWindow;
}

MainWindow::MainWindow(LiveState& state, QWidget* parent) : QMainWindow(parent), state_(state) {
  theWindow = this;
  trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
  setObjectName("main");
  setWindowTitle("Orbelline Live");
  setWindowIcon(appIcon());
  view_ = new LiveView(state_, this);
  setCentralWidget(view_);
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  QMenu* file = menuBar()->addMenu("&File");
  record_ = file->addAction("Start Recording");
  record_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  connect(record_, &QAction::triggered, this, [this] { state_.toggleRecording(); });
  switchMain_ = file->addAction("Switch Main Picture");
  switchMain_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
  connect(switchMain_, &QAction::triggered, this, [this] { state_.switchMain(); });
  nextCorner_ = file->addAction("Move Small Picture to Next Corner");
  nextCorner_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
  connect(nextCorner_, &QAction::triggered, this, [this] { state_.nextCorner(); });
  file->addSeparator();
  measureSync_ = file->addAction("Measure Sound Sync…");
  connect(measureSync_, &QAction::triggered, this, [this] {
    ClapSyncDialog dialog(state_, this);
    dialog.exec();
  });
  auto showMeasureSync = [this] { measureSync_->setEnabled(ClapMeasurement::available(state_)); };
  for (auto changed : {&LiveState::phaseChanged, &LiveState::cameraIDChanged,
                       &LiveState::micSoundChanged, &LiveState::micUIDChanged})
    connect(&state_, changed, this, showMeasureSync);
  connect(file, &QMenu::aboutToShow, this, showMeasureSync);
  showMeasureSync();
  file->addSeparator();
  quit_ = file->addAction("Quit");
  quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit_->setMenuRole(QAction::QuitRole);
  connect(quit_, &QAction::triggered, this, &MainWindow::requestQuit);

  connect(&state_, &LiveState::phaseChanged, this, [this] {
    showRecordCommand();
    // A recording that ends (or fails to start) while the window is closed brings it back, so the
    // result or the error is seen and the application stays reachable.
    if (state_.phase() == Phase::idle && (!isVisible() || isMinimized()) && !quitting_) {
      bringToFront();
    }
  });
  showRecordCommand();
}

MainWindow* MainWindow::instance() { return theWindow; }

void MainWindow::showRecordCommand() {
  record_->setText(recordMenuTitle(state_.phase()));
  record_->setEnabled(recordActionEnabled(state_.phase()));
}

void MainWindow::bringToFront(const QString& activationToken) {
  // Qt's Wayland shell hands the token in the environment to the next activation and clears it.
  if (!activationToken.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland")) {
    qputenv("XDG_ACTIVATION_TOKEN", activationToken.toLatin1());
  }
  if (isMinimized()) showNormal(); else show();
  raise();
  activateWindow();
}

void MainWindow::requestQuit() {
  if (state_.phase() == Phase::idle) {
    quitting_ = true;
    QApplication::quit();
    return;
  }
  if (quitting_) return;
  quitting_ = true;
  (void)[](LiveState& state) -> QCoro::Task<> {
    try {
      co_await state.finishBeforeQuit();
    } catch (...) {
      // Whatever went wrong has been reported through the state; quitting goes on.
    }
    QApplication::quit();
  }(state_);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (state_.phase() == Phase::idle) {
    event->accept();
    requestQuit();
  } else if (trayAvailable && trayAvailable()) {
    event->accept();  // hidden; the tray item brings it back
  } else {
    // Nothing could bring a hidden window back: it goes to the task bar instead.
    event->ignore();
    showMinimized();
  }
}

}  // namespace orbelline::ui
