/*
 * Drives the running application from command-line options and logs what happens, so a run can be
 * checked from the log and the saved pictures. runIfRequested() applies the camera, delay and
 * sound options, waits for things to settle, then takes the panel's picture, makes the test
 * recording and quits, each only if asked for. The steps are coroutines on one LiveState, awaited
 * in turn; only logLevels() runs beside them, until its token is cancelled. Waits go through the
 * Pause passed in, so a caller can replace real time.
 */
#include "app/SelfTest.h"

#include <QCoroTimer>
#include <QImage>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <system_error>

#include "app/ClapMeasurement.h"
#include "app/LiveState.h"
#include "app/SelfTestOptions.h"
#include "app/SelfTestText.h"
#include "app/StatusItem.h"
#include "core/Log.h"
#include "core/Tasks.h"
#include "engine/LiveEngine.h"

namespace orbelline::SelfTest {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kAfterCameraChoice{3000};
constexpr milliseconds kSettle{4000};
constexpr milliseconds kSettleLong{10000};
constexpr milliseconds kAfterClick{700};
constexpr milliseconds kBeforeSavedPicture{1500};
constexpr milliseconds kLevelInterval{500};
// Compared exactly with the window titles in panelVisible(); if the panel's title changes, this
// must follow, or the panel is reported as hidden.
constexpr const char* kPanelTitle = "Orbelline Live";

QCoro::Task<> sleepOnMainLoop(milliseconds duration) { co_await QCoro::sleepFor(duration); }

// seconds as a pause; negative counts as none, and an absurd length stays representable.
milliseconds pauseOf(double seconds) {
  // Clamped before the cast, since converting a double too large for the integer type is
  // undefined. 0.5 gives 500 ms, -2 gives 0.
  const double ms = std::clamp(seconds * 1000.0, 0.0, 1e12);
  return milliseconds(static_cast<long long>(ms));
}

std::string phaseText(Phase phase) {
  switch (phase) {
    case Phase::idle: return "idle";
    case Phase::starting: return "starting";
    case Phase::recording: return "recording";
    case Phase::saving: return "saving";
  }
  return "idle";
}

bool panelVisible(const SelfTestWindows& windows) {
  const std::vector<WindowInfo> list = windows.windows();
  return std::any_of(list.begin(), list.end(), [](const WindowInfo& window) {
    return window.visible && window.title == kPanelTitle;
  });
}

std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  // Starts at 1 to leave out the program's own path.
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) text += ' ';
    text += arguments[i];
  }
  return text;
}

// Until cancelled, every 0.5 s: the three sources' levels. Touches the state only while the token
// is not cancelled, so it may outlive the run by one pause.
QCoro::Task<> logLevels(LiveState& state, CancelToken token, Pause pause) {
  // The token and the pause are taken by value, so they live in the coroutine itself and outlast
  // the locals of testRecording(). The check comes after each pause and before the state is read.
  while (!token.isCancelled()) {
    logLine("Szintek: rendszer=" + levelsText(state.systemLevels()) +
            " mikrofon=" + levelsText(state.micLevels()) +
            " kamera=" + levelsText(state.cameraLevels()));
    co_await pause(kLevelInterval);
  }
}

// The first listed camera whose name contains `part` in any letter case becomes the chosen one.
bool chooseCamera(LiveState& state, const std::string& part) {
  const QString wanted = QString::fromStdString(part);
  for (const CameraInfo& camera : state.cameras()) {
    if (QString::fromStdString(camera.name).contains(wanted, Qt::CaseInsensitive)) {
      state.setCameraID(camera.id);
      return true;
    }
  }
  // With no match the camera stays as it was, and runIfRequested() skips the pause meant for a
  // change of camera.
  return false;
}

QCoro::Task<> testRecording(LiveState& state, SelfTestWindows& windows,
                            const SelfTestOptions& options, double seconds, const Pause& pause) {
  // Three such pauses make up the recording: 9 seconds gives 3000 ms each. The wait after the
  // click, when pictures are asked for, comes on top.
  const milliseconds third = pauseOf(seconds / 3);

  co_await state.startRecording();
  // Only a file this recording saved is its result, never one recovered at launch.
  const bool started = state.phase() == Phase::recording;
  CancelToken levelsToken;
  // Not awaited on purpose: a QCoro task starts when called, so the levels are logged while the
  // steps below go on.
  QCoro::Task<> levels = logLevels(state, levelsToken, pause);  // runs on by itself

  // Stays absent when there is no engine, for instance after a failed start; the steps still run,
  // and the log shows the phase.
  std::optional<std::pair<int, int>> size;
  if (const auto& engine = state.engine()) size = std::pair{engine->width, engine->height};
  logLine("Tesztfelvétel: fázis=" + phaseText(state.phase()) + " méret=" + outputSizeText(size));

  co_await pause(third);
  state.switchMain();
  logLine("Tesztfelvétel: fő kép → " + std::string(textValue(state.layout().main)));

  co_await pause(third);
  state.nextCorner();
  logLine("Tesztfelvétel: sarok → " + std::string(textValue(state.layout().corner)));

  if (options.snapshotFolder) {
    const std::filesystem::path& folder = *options.snapshotFolder;
    snapshot(windows, folder, "recording");
    // Logs the opposite of panelVisible(), so "true" means that no visible window carries the
    // panel's title.
    logLine(std::string("Tesztfelvétel: panel elrejtve=") +
            (panelVisible(windows) ? "false" : "true"));
    // The status item can be absent; then its picture is skipped, but the click below is still
    // sent.
    if (StatusItem* item = state.services().statusItem) {
      const QImage picture = item->snapshot();
      const QString file = QString::fromStdString((folder / "menubar.png").string());
      if (!picture.isNull()) picture.save(file, "PNG");  // a failure is ignored
    }
    windows.clickStatusItem();
    // Gives the windows time to react to the click before their state is logged.
    co_await pause(kAfterClick);
    logLine(std::string("Tesztfelvétel: kattintás után panel látszik=") +
            (panelVisible(windows) ? "true" : "false"));
    // Uses the same name as the picture before the click, so both go to the same path.
    snapshot(windows, folder, "recording");
  }
  co_await pause(third);

  state.switchMain();
  co_await state.stopRecording();
  // The log says "NINCS" both when the recording never started and when it left no saved file; the
  // error text beside it helps tell them apart.
  const auto saved = started ? state.lastSaved() : std::nullopt;
  const auto& error = state.errorMessage();
  logLine("Tesztfelvétel kész: " + (saved ? saved->string() : std::string("NINCS")) +
          " hiba=" + (error ? *error : std::string("-")));

  co_await pause(kBeforeSavedPicture);
  if (options.snapshotFolder) snapshot(windows, *options.snapshotFolder, "saved");
  // Ends the level lines at the loop's next check, up to one 500 ms interval later.
  levelsToken.cancel();
}

}  // namespace

void snapshot(SelfTestWindows& windows, const std::filesystem::path& folder,
              const std::string& name) {
  // A folder that cannot be made stops nothing: the pictures are still requested and the line is
  // still logged.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path file = folder / (name + ".png");
  windows.writeWindowPictures(file);
  logLine("Ablakkép: " + file.string() + " · ablakok: " + windowListText(windows.windows()));
}

QCoro::Task<> runIfRequested(LiveState& state, SelfTestWindows& windows,
                             std::vector<std::string> arguments, Pause pause) {
  // The arguments are taken by value and the options kept here because this coroutine suspends;
  // testRecording() refers to them for as long as it is awaited.
  const SelfTestOptions options = SelfTestOptions::from(arguments);
  // In an ordinary launch nothing is logged and the state is left alone.
  if (!options.any) co_return;
  if (!pause) pause = sleepOnMainLoop;

  logLine("Önteszt: " + joined(arguments));

  if (options.camera && chooseCamera(state, *options.camera)) co_await pause(kAfterCameraChoice);
  // Applied after the camera choice and its pause, so these settings meet the chosen camera, and
  // before the clap measurement.
  if (options.delayMs) state.setPictureDelay(*options.delayMs);
  if (options.cameraSoundUID) state.setCameraSoundUID(*options.cameraSoundUID);
  if (options.clapSyncSeconds)
    co_await runClapSync(state, *options.clapSyncSeconds, options.clapSyncEarly);

  co_await pause(options.wait ? kSettleLong : kSettle);

  if (options.snapshotFolder) snapshot(windows, *options.snapshotFolder, "panel");
  if (options.testRecordSeconds)
    co_await testRecording(state, windows, options, *options.testRecordSeconds, pause);
  // Comes last, after the recording has been awaited, so quitting does not cut off its saving.
  if (options.quit) windows.quitApplication();
}

}  // namespace orbelline::SelfTest
