#include <QApplication>
#include <QTimer>

#include "app/LiveState.h"
#include "app/ProgramOptions.h"
#include "platform/SystemPlatform.h"
#include "ui/AccessibleControls.h"
#include "ui/Icons.h"
#include "ui/MainWindow.h"
#include "ui/Palette.h"
#include "ui/RecordingStatus.h"
#include "ui/SingleInstance.h"
#include "ui/WidgetSelfTestWindows.h"

namespace {

// After the window is up: devices, permissions, captures and the engine; then what interrupted
// recordings left behind; then the self-test when the command line asks for one.
QCoro::Task<> afterLaunch(orbelline::LiveState& state) {
  co_await state.launch();
  co_await state.recoverInterrupted();
  co_await orbelline::runSelfTestIfRequested(state, [] {
    auto& item = orbelline::RecordingStatus::shared();
    if (!item.trayIcon()) return false;
    item.clicked();
    return true;
  });
}

}  // namespace

int main(int argc, char** argv) {
  // --help, --version and unknown options are answered before anything needs a display.
  if (auto exitCode = orbelline::answerCommandLine(argc, argv)) return *exitCode;
  QApplication app(argc, argv);
  QApplication::setApplicationName("Orbelline Live");
  QApplication::setDesktopFileName("org.orbelline.Live");
  QApplication::setWindowIcon(orbelline::ui::appIcon());
  // Closing the window while a recording runs must not end the process; the window decides.
  QApplication::setQuitOnLastWindowClosed(false);
  orbelline::ui::applyLightLook(app);
  orbelline::ui::installAccessibleControls();

  orbelline::ui::SingleInstance instance(orbelline::ui::SingleInstance::defaultName());
  if (!instance.claim()) return 0;

  // The composition root: the session's platform, chosen once, handed down.
  orbelline::LiveState& state =
      orbelline::LiveState::shared(orbelline::LiveServices(orbelline::systemPlatform()));
  state.setStatusItem(&orbelline::RecordingStatus::shared());

  orbelline::ui::MainWindow window(state);
  orbelline::RecordingStatus::shared().setMenuActions({window.recordAction(), window.quitAction()});
  instance.onActivate = [&window](const QString& token) { window.bringToFront(token); };
  window.show();

  QTimer::singleShot(0, &window, [&state] { (void)afterLaunch(state); });
  return app.exec();
}
