// orbelline-record: records a work movie with the live engine on the current X display and
// PulseAudio server, the way the application does, and prints what happened:
//
//   orbelline-record --seconds S --out FILE.mov [--height H] [--fps F] [--camera NAME|none]
//                    [--mic UID|none] [--mic-channels 0,1,...] [--camera-mic UID|none]
//                    [--delay MS] [--finalize OUT.mp4] [--session auto|x11|wayland]
//                    [--restore-token FILE] [--main screen|camera]
//
// Output, one key=value per line: frames, dropped, skipped, slowestTick (ms), cameraRepeats,
// cameraDropped (the recording's counters), cpuSeconds and wallSeconds (this process, from start
// to exit), recordedSeconds, recordingCpuSeconds (this process's CPU from the start of the
// recording to the end of the stop), sessionStartNs (host time of the movie's time 0). --camera picks the first camera whose name contains NAME (the
// test-pattern camera when ORBELLINE_FAKE_CAMERA is set, or when NAME matches its name); without it
// the first camera is used. --mic and --camera-mic take a PulseAudio source name (the device's
// uid); --mic-channels the input channels to mix (default: the first two). --delay places both
// microphones' sound MS milliseconds later. --finalize finalizes the work movie into OUT.mp4 right
// after the stop, as the application does, and prints finished=OUT.mp4 (the work movie is kept).
// --main camera makes the camera the main picture (the screen then sits in the corner).
// --session picks where the screen comes from (default: the session's own kind, see
// platform/wayland/SessionType.h): on Wayland the desktop portal is asked for a monitor first
// (its dialog, unless --restore-token FILE holds a token the portal honours; the new token is
// written back to FILE), and portalSeconds (the portal exchange) is printed; a cancelled dialog
// ends the tool with status 1 and "screen capture not allowed". Every run prints
// firstScreenFrameSeconds: from asking for the screen (the portal, or the engine's start on X11) to
// the first screen frame.
// Exit status 0 on success, 1 when recording or finalizing failed, 2 for bad options.
#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "core/HostClock.h"
#include "engine/CameraNames.h"
#include "engine/LiveEngine.h"
#include "engine/TestPatternCamera.h"
#include "finishing/Finalizer.h"
#include "platform/pulse/PulseSoundInputs.h"
#include "platform/wayland/SessionType.h"
#include "platform/wayland/WaylandScreenCapture.h"
#include "platform/x11/X11ScreenSource.h"
#include "platform/pulse/PulseInputDevices.h"
#include "sound/MicCapture.h"
#include "tools/ToolOptions.h"

using namespace orbelline;

namespace {

struct Options {
  double seconds = 0;
  std::string out;
  int height = 1080;
  int fps = 30;
  std::optional<std::string> camera;
  std::string mic = "none";
  std::vector<int> micChannels;
  std::string cameraMic = "none";
  double delayMs = 0;
  std::string finalizeTo;  // empty: no finalizing
  std::optional<SessionKind> session;  // absent: the session's own kind
  std::string restoreTokenFile;        // empty: no token kept
  bool cameraMain = false;             // --main camera
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "orbelline-record: %s\nusage: orbelline-record --seconds S --out FILE.mov "
               "[--height H] [--fps F] [--camera NAME|none] [--mic UID|none] "
               "[--mic-channels 0,1,...] [--camera-mic UID|none] [--delay MS] "
               "[--finalize OUT.mp4] [--session auto|x11|wayland] [--restore-token FILE] "
               "[--main screen|camera]\n",
               problem.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  tools::ToolOptions args(usage);
  for (const char* name : {"seconds", "out", "height", "fps", "camera", "mic", "mic-channels",
                           "camera-mic", "delay", "finalize", "session", "restore-token", "main"})
    args.add(name);
  args.parse(argc, argv);
  if (!args.positional().empty()) usage("unknown argument " + args.positional().front());
  Options options;
  options.seconds = args.number("seconds", 0);
  options.out = args.text("out", "");
  options.height = static_cast<int>(args.number("height", options.height));
  options.fps = static_cast<int>(args.number("fps", options.fps));
  options.camera = args.text("camera");
  options.mic = args.text("mic", options.mic);
  if (const auto channels = args.text("mic-channels")) {
    std::stringstream list(*channels);
    std::string item;
    while (std::getline(list, item, ',')) {
      char* end = nullptr;
      const long channel = std::strtol(item.c_str(), &end, 10);
      if (item.empty() || *end != '\0' || channel < 0) usage("bad channel list");
      options.micChannels.push_back(static_cast<int>(channel));
    }
  }
  options.cameraMic = args.text("camera-mic", options.cameraMic);
  options.delayMs = args.number("delay", 0, true);
  options.finalizeTo = args.text("finalize", "");
  if (const auto kind = args.text("session")) {
    if (*kind == "x11") options.session = SessionKind::x11;
    else if (*kind == "wayland") options.session = SessionKind::wayland;
    else if (*kind != "auto") usage("--session takes auto, x11 or wayland");
  }
  options.restoreTokenFile = args.text("restore-token", "");
  if (const auto main = args.text("main")) {
    if (*main == "camera") options.cameraMain = true;
    else if (*main != "screen") usage("--main takes screen or camera");
  }
  if (options.seconds <= 0) usage("--seconds must be given and above 0");
  if (options.out.empty()) usage("--out must be given");
  if (options.fps < 1 || options.height < 2) usage("--fps and --height must be positive");
  return options;
}

std::shared_ptr<CameraSource> chooseCamera(const Options& options) {
  std::vector<std::shared_ptr<CameraSource>> cameras = testPatternCameras();
  if (!options.camera) return cameras.empty() ? nullptr : cameras.front();
  if (*options.camera == "none") return nullptr;
  if (auto found = findCameraByName(cameras, *options.camera)) return found;
  auto pattern = std::make_shared<TestPatternCamera>();
  if (cameraNameMatches(pattern->name(), *options.camera)) return pattern;
  std::fprintf(stderr, "orbelline-record: no camera matches \"%s\"\n", options.camera->c_str());
  std::exit(1);
}

std::shared_ptr<MicCapture> openMic(const std::string& uid, const std::vector<int>& channels) {
  if (uid == "none") return nullptr;
  for (const AudioInputDevice& device : AudioDeviceList::inputDevices()) {
    if (device.uid != uid) continue;
    auto capture = MicCapture::open(device, makePulseSoundInputs()->makeInput());
    if (!channels.empty()) {
      capture->setChannels(channels, true);
    } else {
      std::vector<int> firstTwo;
      for (int c = 0; c < 2 && c < static_cast<int>(device.channelNames.size()); ++c) firstTwo.push_back(c);
      capture->setChannels(firstTwo, true);
    }
    return capture;
  }
  std::fprintf(stderr, "orbelline-record: no sound input \"%s\"\n", uid.c_str());
  std::exit(1);
}

// The portal's restore token kept in a file of the caller's choice.
class FileTokenStore : public RestoreTokenStore {
 public:
  explicit FileTokenStore(std::string path) : path_(std::move(path)) {}
  std::string screenCastRestoreToken() const override {
    std::ifstream in(path_);
    std::string token;
    std::getline(in, token);
    return token;
  }
  void setScreenCastRestoreToken(const std::string& token) override {
    std::ofstream(path_, std::ios::trunc) << token << "\n";
  }

 private:
  std::string path_;
};

// Passes a screen source through, noting the host time of the first complete screen frame.
class FirstFrameWatch : public ScreenSource {
 public:
  explicit FirstFrameWatch(std::shared_ptr<ScreenSource> inner) : inner_(std::move(inner)) {}
  std::vector<DisplayInfo> displays() override { return inner_->displays(); }
  bool canCapture() override { return inner_->canCapture(); }
  std::unique_ptr<ScreenStream> makeStream(const DisplayInfo& display,
                                           const ScreenStreamConfig& config) override {
    return std::make_unique<Stream>(inner_->makeStream(display, config), firstFrameNs_);
  }
  int64_t firstFrameNs() const { return firstFrameNs_->load(); }

 private:
  class Stream : public ScreenStream {
   public:
    Stream(std::unique_ptr<ScreenStream> inner, std::shared_ptr<std::atomic<int64_t>> first)
        : inner_(std::move(inner)), first_(std::move(first)) {}
    void start(std::shared_ptr<SerialQueue> queue, ScreenFrameSink sink,
               ScreenStopHandler onStop) override {
      inner_->start(std::move(queue),
                    [sink = std::move(sink), first = first_](PixelBufferRef frame,
                                                             FrameStatus status) {
                      if (status == FrameStatus::complete && first->load() == 0) {
                        first->store(hostNowNs());
                      }
                      sink(std::move(frame), status);
                    },
                    std::move(onStop));
    }
    void stop() override { inner_->stop(); }

   private:
    std::unique_ptr<ScreenStream> inner_;
    std::shared_ptr<std::atomic<int64_t>> first_;
  };
  std::shared_ptr<ScreenSource> inner_;
  std::shared_ptr<std::atomic<int64_t>> firstFrameNs_ = std::make_shared<std::atomic<int64_t>>(0);
};

// How long the engine may take to show its first preview before the tool gives up.
constexpr int kFirstPreviewTimeoutMs = 10'000;
// How long the engine runs before the recording starts.
constexpr double kWarmUpSeconds = 1.0;
// With a microphone, how long it runs first: a fresh PulseAudio record stream's reported latency
// can be off by hundreds of ms for about its first second (the application's captures run from
// the moment a device is chosen, long before a recording).
constexpr double kMicWarmUpSeconds = 2.5;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Stops the recording, prints its counters and calls done. A free coroutine: everything it uses
// lives in its own frame.
QCoro::Task<> stopAndReport(std::shared_ptr<LiveEngine> engine, double recordStart,
                            double cpuAtRecordStart, std::string finalizeTo, int* status,
                            std::function<void()> done) {
  try {
    const Recording recording = co_await engine->stopRecording();
    const double recorded = hostNowSeconds() - recordStart;
    const double recordingCpu = cpuSeconds() - cpuAtRecordStart;
    std::printf("file=%s\n", recording.url.c_str());
    std::printf("frames=%lld\n", static_cast<long long>(recording.frames));
    std::printf("dropped=%lld\n", static_cast<long long>(recording.dropped));
    std::printf("skipped=%lld\n", static_cast<long long>(recording.skipped));
    std::printf("slowestTick=%lld\n", static_cast<long long>(recording.slowestTickMs));
    std::printf("cameraRepeats=%lld\n", static_cast<long long>(recording.cameraRepeats));
    std::printf("cameraDropped=%lld\n", static_cast<long long>(recording.cameraDropped));
    std::printf("recordedSeconds=%.3f\n", recorded);
    std::printf("recordingCpuSeconds=%.3f\n", recordingCpu);
    std::printf("sessionStartNs=%lld\n", static_cast<long long>(recording.sessionStartNs));
    if (!finalizeTo.empty()) {
      // Named values: no temporary with a destructor inside the co_await expression.
      const std::filesystem::path source = recording.url;
      const std::filesystem::path output = finalizeTo;
      auto finalizing = Finalizer::run(source, output, {});
      co_await std::move(finalizing);
      std::printf("finished=%s\n", output.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orbelline-record: %s\n", e.what());
    *status = 1;
  }
  done();
}

}  // namespace

int main(int argc, char** argv) {
  const double wallStart = hostNowSeconds();
  QCoreApplication app(argc, argv);
  const Options options = parse(argc, argv);

  std::shared_ptr<LiveEngine> engine;
  std::shared_ptr<MicCapture> mic, cameraMic;
  std::shared_ptr<WaylandScreenCapture> wayland;
  std::shared_ptr<FirstFrameWatch> watch;
  int64_t screenAskedNs = 0;
  int status = 0;
  double recordStart = 0;
  double cpuAtRecordStart = 0;
  auto fail = [&](const std::string& message) {
    std::fprintf(stderr, "orbelline-record: %s\n", message.c_str());
    status = 1;
    if (engine) engine->shutdown();
    app.quit();
  };
  // Records from the first preview shown after a second of warm-up, as the application does
  // (its window shows the picture before one can record): by then the screen stream, the camera,
  // the small picture's decoration and the microphones (the application keeps its captures from
  // the moment a device is chosen) are running, so their start-up stays out of the recording.
  auto startRecording = [&] {
    cpuAtRecordStart = cpuSeconds();
    try {
      engine->startRecording(options.out, mic, cameraMic, options.delayMs / 1000,
                             options.delayMs / 1000);
    } catch (const std::exception& e) {
      fail(e.what());
      return;
    }
    recordStart = hostNowSeconds();
    QTimer::singleShot(static_cast<int>(options.seconds * 1000), Qt::PreciseTimer, &app, [&] {
      stopAndReport(engine, recordStart, cpuAtRecordStart, options.finalizeTo, &status, [&] {
        engine->shutdown();
        mic.reset();
        cameraMic.reset();
        app.quit();
      });
    });
  };
  bool started = false;
  const double engineStart = hostNowSeconds();
  try {
    mic = openMic(options.mic, options.micChannels);
    cameraMic = openMic(options.cameraMic, {});
    std::shared_ptr<ScreenSource> screens;
    screenAskedNs = hostNowNs();
    if (options.session.value_or(currentSessionKind()) == SessionKind::wayland) {
      std::shared_ptr<RestoreTokenStore> tokens;
      if (!options.restoreTokenFile.empty()) {
        tokens = std::make_shared<FileTokenStore>(options.restoreTokenFile);
      }
      auto capture = std::make_shared<WaylandScreenCapture>(tokens);
      if (!QCoro::waitFor(capture->request())) {
        std::fprintf(stderr, "orbelline-record: screen capture not allowed (the dialog was "
                             "cancelled)\n");
        return 1;
      }
      std::printf("portalSeconds=%.3f\n", static_cast<double>(hostNowNs() - screenAskedNs) * 1e-9);
      wayland = capture;
      screens = capture;
    } else {
      screens = systemScreenSource();
    }
    watch = std::make_shared<FirstFrameWatch>(screens);
    const auto displays = watch->displays();
    if (displays.empty()) throw std::runtime_error("no display to record");
    EngineServices services;
    services.screens = watch;
    services.systemAudio = systemAudioTaps(makePulseSoundInputs());
    engine = std::make_shared<LiveEngine>(displays.at(0), std::vector<int64_t>{}, options.height,
                                          options.fps, chooseCamera(options), services);
    if (options.cameraMain) {
      Layout layout;
      layout.main = Layout::Main::camera;
      engine->setLayout(layout);
    }
    engine->onError = [](std::exception_ptr e) {
      std::fprintf(stderr, "orbelline-record: engine error: %s\n", errorDescription(e).c_str());
    };
    engine->onPreview = [&](const QImage&) {
      const double warmUp = mic || cameraMic ? kMicWarmUpSeconds : kWarmUpSeconds;
      if (started || hostNowSeconds() - engineStart < warmUp) return;
      started = true;
      startRecording();
    };
    engine->startBlocking();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orbelline-record: %s\n", e.what());
    if (engine) engine->shutdown();
    return 1;
  }
  QTimer::singleShot(kFirstPreviewTimeoutMs, &app, [&] {
    if (!started) fail("no picture arrived from the screen");
  });
  app.exec();
  if (watch && watch->firstFrameNs() > 0) {
    std::printf("firstScreenFrameSeconds=%.3f\n",
                static_cast<double>(watch->firstFrameNs() - screenAskedNs) * 1e-9);
  }
  if (wayland) wayland->close();
  std::printf("cpuSeconds=%.3f\n", cpuSeconds());
  std::printf("wallSeconds=%.3f\n", hostNowSeconds() - wallStart);
  std::fflush(stdout);
  return status;
}
