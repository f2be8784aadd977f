// orbelline-state: runs the application state without a window, with the real services, and
// prints figures as key=value lines: how long launch() takes to the first preview, the longest
// stretch the main thread spends away from its event loop while everything runs, and, with
// --record, how long a start press takes to a running recording and a stop press to the finished
// file.
//
//   orbelline-state [--mic UID] [--camera-sound UID] [--watch SECONDS] [--record SECONDS]
//
// Uses the user's settings, work folder and Desktop (run it with HOME and the XDG folders pointed
// elsewhere on a bench). The test-pattern camera is offered when ORBELLINE_FAKE_CAMERA is set.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "app/LiveState.h"
#include "engine/LiveEngine.h"
#include "core/Log.h"

using namespace orbelline;

namespace {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void runFor(int ms) { waitUntil([] { return false; }, ms); }

// The longest time between two turns of the main event loop over ms (a zero-interval timer fires
// once per turn).
double busiestMainThreadMs(int ms) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  qint64 longest = 0;
  QTimer spin;
  spin.setInterval(0);
  QObject::connect(&spin, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  spin.start();
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  return longest / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("Orbelline Live");
  QCommandLineParser parser;
  parser.setApplicationDescription("Runs the application state without a window and prints figures.");
  parser.addHelpOption();
  const QCommandLineOption micOption("mic", "Microphone to choose (its unique id).", "uid");
  const QCommandLineOption cameraSoundOption("camera-sound", "Camera sound device (unique id).",
                                             "uid");
  const QCommandLineOption watchOption("watch", "Seconds to watch the main thread (default 5).",
                                       "seconds", "5");
  const QCommandLineOption recordOption("record", "Seconds to record (default: no recording).",
                                        "seconds", "0");
  parser.addOptions({micOption, cameraSoundOption, watchOption, recordOption});
  parser.process(app);
  bool watchOk = false, recordOk = false;
  const double watchSeconds = parser.value(watchOption).toDouble(&watchOk);
  const double recordSeconds = parser.value(recordOption).toDouble(&recordOk);
  if (!watchOk || !recordOk || watchSeconds < 0 || recordSeconds < 0) {
    std::fprintf(stderr, "orbelline-state: bad number for --watch or --record\n");
    return 2;
  }

  QElapsedTimer clock;
  clock.start();
  LiveState state{LiveServices()};
  auto launching = state.launch();
  if (!waitUntil([&] { return !state.preview().isNull(); }, 15000)) {
    std::printf("error=no preview%s%s\n", state.errorMessage() ? ": " : "",
                state.errorMessage().value_or("").c_str());
    return 1;
  }
  std::printf("launchToFirstPreviewMs=%lld\n", static_cast<long long>(clock.elapsed()));
  waitUntil([&] { return launching.isReady(); }, 5000);

  if (parser.isSet(micOption)) state.setMicUID(parser.value(micOption).toStdString());
  if (parser.isSet(cameraSoundOption))
    state.setCameraSoundUID(parser.value(cameraSoundOption).toStdString());
  std::printf("mic=%s\ncameraMic=%s\n", state.mic() ? state.micUID().c_str() : "none",
              state.cameraMic() ? state.cameraSoundDevice()->uid.c_str() : "none");
  runFor(1000);
  if (watchSeconds > 0)
    std::printf("busiestMainThreadMs=%.2f\n", busiestMainThreadMs(static_cast<int>(watchSeconds * 1000)));

  if (recordSeconds > 0) {
    // The first recorded frame: the engine has taken a frame slot for the recording. Looked at
    // every millisecond from the start press until it is seen.
    QElapsedTimer sinceStartPress;
    qint64 firstFrameMs = -1;
    QTimer firstFrame;
    firstFrame.setInterval(1);
    QObject::connect(&firstFrame, &QTimer::timeout, [&] {
      if (state.phase() != Phase::recording || !state.engine()) return;
      if (state.engine()->counters().lastFrameIndex < 0) return;
      firstFrameMs = sinceStartPress.elapsed();
      firstFrame.stop();
    });
    sinceStartPress.start();
    firstFrame.start();
    clock.restart();
    state.toggleRecording();
    if (!waitUntil([&] { return state.phase() == Phase::recording; }, 10000)) {
      std::printf("error=%s\n", state.errorMessage().value_or("the recording did not start").c_str());
      return 1;
    }
    std::printf("startPressToRecordingMs=%lld\n", static_cast<long long>(clock.elapsed()));
    if (recordSeconds > watchSeconds && watchSeconds > 0) {
      runFor(static_cast<int>((recordSeconds - watchSeconds) * 1000));
      std::printf("busiestMainThreadWhileRecordingMs=%.2f\n",
                  busiestMainThreadMs(static_cast<int>(watchSeconds * 1000)));
    } else {
      runFor(static_cast<int>(recordSeconds * 1000));
    }
    clock.restart();
    state.toggleRecording();
    if (!waitUntil([&] { return state.phase() == Phase::idle; }, 600000)) {
      std::printf("error=the recording was not saved\n");
      return 1;
    }
    std::printf("stopPressToFinishedFileMs=%lld\n", static_cast<long long>(clock.elapsed()));
    if (!state.lastSaved()) {
      std::printf("error=%s\n", state.errorMessage().value_or("no file").c_str());
      return 1;
    }
    std::printf("finished=%s\n", state.lastSaved()->c_str());
    if (firstFrameMs >= 0) std::printf("startPressToFirstFrameMs=%lld\n", firstFrameMs);
  }
  if (state.errorMessage()) std::printf("message=%s\n", state.errorMessage()->c_str());
  return 0;
}
