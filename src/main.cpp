#include <QApplication>
#include <QEventLoop>
#include <QSessionManager>
#include <QTimer>

#include <chrono>
#include <memory>

#include "app/LiveState.h"
#include "app/ProgramOptions.h"
#include "app/QuitSignals.h"
#include "core/Log.h"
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

// How long the end of a desktop session waits for a running recording to be saved. Session
// managers give a program some tens of seconds before they end it; stopping the writer takes well
// under a second, and a mix-down cut short leaves a complete work movie for the next launch.
constexpr std::chrono::seconds sessionEndBudget{20};

// Saves a running recording (finishBeforeQuit) in a nested event loop, for the moments when the
// main loop will not run again: the session manager's save request and the end of the loop.
// Returns when the recording is saved, after budget, or when the application's exit ends every
// loop (the session manager's Die during the save request: the end of the main loop then waits
// for the save again), whichever is first.
void saveBeforeEnd(orbelline::LiveState& state, std::chrono::milliseconds budget) {
  struct Waiting {
    QEventLoop loop;
    bool done = false;
    bool outOfTime = false;
  };
  auto waiting = std::make_shared<Waiting>();
  (void)[](orbelline::LiveState& state, std::shared_ptr<Waiting> waiting) -> QCoro::Task<> {
    try {
      co_await state.finishBeforeQuit();
    } catch (...) {
      // Reported through the state.
    }
    waiting->done = true;
    waiting->loop.quit();
  }(state, waiting);
  QTimer::singleShot(budget, &waiting->loop, [waiting] {
    waiting->outOfTime = true;
    waiting->loop.quit();
  });
  if (!waiting->done) waiting->loop.exec();
  if (waiting->done) return;
  if (waiting->outOfTime) {
    orbelline::logLine("A felvétel mentése nem fejeződött be időben; a munkafájlt a következő "
                       "indítás helyreállítja");
  } else {
    orbelline::logLine("A felvétel mentésére várást a kilépés szakította meg");
  }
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

  // SIGTERM and SIGINT quit as the Quit command does: a running recording is saved first.
  std::unique_ptr<orbelline::QuitSignals> quitSignals = orbelline::QuitSignals::install();
  if (quitSignals) {
    quitSignals->onQuitRequested = [&window](const std::string&) { window.requestQuit(); };
  }
  // The desktop session ends: the session manager asks for the data to be saved, and may end the
  // process soon after, so the recording is saved right here.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                   [&state](QSessionManager&) {
                     if (state.phase() == orbelline::Phase::idle) return;
                     orbelline::logLine("A munkamenet véget ér: a futó felvétel mentése");
                     saveBeforeEnd(state, sessionEndBudget);
                   });
  // Any other way out of the main loop while a recording runs saves it too.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&state] {
    if (state.phase() == orbelline::Phase::idle) return;
    orbelline::logLine("Kilépés felvétel közben: a felvétel mentése");
    saveBeforeEnd(state, sessionEndBudget);
  });

  QTimer::singleShot(0, &window, [&state] { (void)afterLaunch(state); });
  const int exitCode = app.exec();
  // The state outlives main: its engine and captures stop here, before the statics they use go.
  state.shutDown();
  return exitCode;
}
