// orbelline-state: runs the application state without a window, with the real services, and
// prints figures as key=value lines: how long launch() takes to the first preview, the longest
// stretch the main thread spends away from its event loop while everything runs (with that
// stretch's CPU time and its time waiting for a core, the most CPU time of any one turn of the
// loop, and how many turns took longer than 2 ms), and, with --record, how long a start press
// takes to a running recording and a stop press to the finished file, with the process's CPU time
// per recorded second and from the stop press to the file (--no-follow: the Finalizer runs only
// after the stop). Between its steps the tool
// lets the main loop sleep, as an application's loop does: a loop kept spinning would make the
// main thread a busy thread that the kernel then lets wait for a core whole time slices at once.
//
//   orbelline-state [--mic UID] [--camera-sound UID] [--watch SECONDS] [--record SECONDS]
//                   [--no-follow]
//
// Uses the user's settings, work folder and Desktop (run it with HOME and the XDG folders pointed
// elsewhere on a bench). The test-pattern camera is offered when ORBELLINE_FAKE_CAMERA is set.
#include <QAbstractEventDispatcher>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <glib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "app/LiveState.h"
#include "engine/LiveEngine.h"
#include "core/Log.h"
#include "platform/SystemPlatform.h"

using namespace orbelline;

namespace {

// Runs the main loop until done() holds (checked every 5 ms) or timeoutMs passed. The loop sleeps
// in between, as an application's loop does, rather than spinning the main thread.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

void runFor(int ms) { waitUntil([] { return false; }, ms); }

int64_t clockNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The kernel's count of the time this thread has spent runnable but waiting for a core (the
// second field of /proc/thread-self/schedstat); -1 when it cannot be read.
int64_t waitedForCoreNs(int schedstatFd) {
  char text[128];
  const ssize_t n = schedstatFd < 0 ? -1 : ::pread(schedstatFd, text, sizeof text - 1, 0);
  if (n <= 0) return -1;
  text[n] = 0;
  long long runNs = 0, waitNs = 0;
  return std::sscanf(text, "%lld %lld", &runNs, &waitNs) == 2 ? waitNs : -1;
}

// The main loop's stretches away from its wait. Qt's main loop here is a GLib main context, and
// each turn of it ends in the context's poll: a stretch starts when poll returns and ends when the
// loop polls again, so it holds everything that turn dispatched. An event that arrives meanwhile
// waits at most that long. Of the stretch, the thread's CPU time is the main thread's own work;
// the kernel's wait count says how long it stood runnable while other threads had both cores.
struct LoopStretches {
  bool watching = false;
  int schedstatFd = -1;
  int64_t awakeNs = 0;      // CLOCK_MONOTONIC when poll last returned; 0 = not yet
  int64_t awakeCpuNs = 0;   // the main thread's CPU time then
  int64_t awakeWaitNs = 0;  // its time waiting for a core then
  int64_t longestNs = 0;
  int64_t longestCpuNs = 0;   // of the longest stretch: CPU time
  int64_t longestWaitNs = 0;  // of the longest stretch: waiting for a core
  int64_t mostCpuNs = 0;      // the most CPU time of any one stretch
  int64_t turns = 0;
  int64_t turnsOver2Ms = 0;
};
LoopStretches stretches;  // main thread only
GPollFunc glibPoll = nullptr;

gint watchedPoll(GPollFD* fds, guint count, gint timeoutMs) {
  if (stretches.watching && stretches.awakeNs != 0) {
    const int64_t ns = clockNs(CLOCK_MONOTONIC) - stretches.awakeNs;
    const int64_t cpuNs = clockNs(CLOCK_THREAD_CPUTIME_ID) - stretches.awakeCpuNs;
    ++stretches.turns;
    if (ns > 2'000'000) ++stretches.turnsOver2Ms;
    if (ns > stretches.longestNs) {
      stretches.longestNs = ns;
      stretches.longestCpuNs = cpuNs;
      stretches.longestWaitNs = waitedForCoreNs(stretches.schedstatFd) - stretches.awakeWaitNs;
    }
    stretches.mostCpuNs = std::max(stretches.mostCpuNs, cpuNs);
  }
  const gint ready = glibPoll(fds, count, timeoutMs);
  stretches.awakeNs = clockNs(CLOCK_MONOTONIC);
  stretches.awakeCpuNs = clockNs(CLOCK_THREAD_CPUTIME_ID);
  stretches.awakeWaitNs = waitedForCoreNs(stretches.schedstatFd);
  return ready;
}

// Hooks the main context's poll; false when the main loop is not GLib's (QT_NO_GLIB).
bool watchMainLoop() {
  const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) return false;
  GMainContext* context = g_main_context_default();
  stretches.schedstatFd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  glibPoll = g_main_context_get_poll_func(context);
  g_main_context_set_poll_func(context, watchedPoll);
  return true;
}

// Watches the main loop for ms and prints the figures, each key prefixed with prefix.
void printStretches(const char* prefix, int ms) {
  const int schedstatFd = stretches.schedstatFd;
  stretches = LoopStretches();
  stretches.schedstatFd = schedstatFd;
  stretches.watching = true;
  runFor(ms);
  stretches.watching = false;
  std::printf("%sMs=%.2f\n%sCpuMs=%.2f\n%sWaitingForCoreMs=%.2f\n%sMostCpuMs=%.2f\n"
              "%sTurns=%lld\n%sTurnsOver2Ms=%lld\n",
              prefix, stretches.longestNs / 1e6, prefix, stretches.longestCpuNs / 1e6, prefix,
              stretches.longestWaitNs / 1e6, prefix, stretches.mostCpuNs / 1e6, prefix,
              static_cast<long long>(stretches.turns), prefix,
              static_cast<long long>(stretches.turnsOver2Ms));
}

// The process's CPU time (user and system) so far.
double processCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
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
  const QCommandLineOption noFollowOption(
      "no-follow", "Finalize only after the stop (no run that follows the recording).");
  parser.addOptions({micOption, cameraSoundOption, watchOption, recordOption, noFollowOption});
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
  LiveServices services(systemPlatform());
  if (parser.isSet(noFollowOption)) services.follow = nullptr;
  LiveState state{std::move(services)};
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
  const bool watching = watchSeconds > 0 && watchMainLoop();
  if (watchSeconds > 0 && !watching) std::printf("error=the main loop is not GLib's: not watched\n");
  if (watching) printStretches("busiestMainThread", static_cast<int>(watchSeconds * 1000));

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
    const double cpuAtRecordingMs = processCpuMs();
    if (recordSeconds > watchSeconds && watching) {
      runFor(static_cast<int>((recordSeconds - watchSeconds) * 1000));
      printStretches("busiestMainThreadWhileRecording", static_cast<int>(watchSeconds * 1000));
    } else {
      runFor(static_cast<int>(recordSeconds * 1000));
    }
    const double cpuAtStopMs = processCpuMs();
    // The whole process's CPU time per recorded second: capture, composition, writing and, unless
    // --no-follow, the run that follows the recording (which also runs while the main thread is
    // watched above).
    std::printf("recordingCpuMsPerSecond=%.1f\n", (cpuAtStopMs - cpuAtRecordingMs) / recordSeconds);
    clock.restart();
    state.toggleRecording();
    if (!waitUntil([&] { return state.phase() == Phase::idle; }, 3600000)) {
      std::printf("error=the recording was not saved\n");
      return 1;
    }
    std::printf("stopPressToFinishedFileMs=%lld\n", static_cast<long long>(clock.elapsed()));
    std::printf("stopPressToFinishedFileCpuMs=%.0f\n", processCpuMs() - cpuAtStopMs);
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
