#include <QApplication>
#include <QTimer>

#include "app/LiveState.h"
#include "ui/Icons.h"
#include "ui/MainWindow.h"
#include "ui/Palette.h"
#include "ui/SingleInstance.h"

namespace {

// After the window is up: devices, permissions, captures and the engine; then what interrupted
// recordings left behind.
QCoro::Task<> afterLaunch(orbelline::LiveState& state) {
  co_await state.launch();
  co_await state.recoverInterrupted();
  // LEAD: once SelfTest (branch selftest) and RecordingStatus (branch keys) are here:
  // co_await orbelline::runSelfTestIfRequested(state, [] {
  //   auto& item = orbelline::RecordingStatus::shared();
  //   if (!item.trayIcon()) return false;
  //   item.clicked();
  //   return true;
  // });  // with WidgetSelfTestWindows' quit as MainWindow::instance()->requestQuit()
}

}  // namespace

int main(int argc, char** argv) {
  // LEAD: first line once ProgramOptions is here (branch selftest), before anything needs a display:
  // if (auto exitCode = orbelline::answerCommandLine(argc, argv)) return *exitCode;
  QApplication app(argc, argv);
  QApplication::setApplicationName("Orbelline Live");
  QApplication::setDesktopFileName("org.orbelline.Live");
  QApplication::setWindowIcon(orbelline::ui::appIcon());
  // Closing the window while a recording runs must not end the process; the window decides.
  QApplication::setQuitOnLastWindowClosed(false);
  orbelline::ui::applyLightLook(app);

  orbelline::ui::SingleInstance instance(orbelline::ui::SingleInstance::defaultName());
  if (!instance.claim()) return 0;

  orbelline::LiveState& state = orbelline::LiveState::shared();
  // LEAD: hand the tray item to the state once RecordingStatus is on this branch:
  // state.setStatusItem(&orbelline::RecordingStatus::shared());

  orbelline::ui::MainWindow window(state);
  instance.onActivate = [&window] { window.bringToFront(); };
  window.show();

  QTimer::singleShot(0, &window, [&state] { (void)afterLaunch(state); });
  return app.exec();
}
