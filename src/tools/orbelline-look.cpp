// orbelline-look: runs the live engine on the current X display for a while and writes what it
// shows, so the picture can be looked at without the window:
//
//   orbelline-look --seconds S --out DIR [--height H] [--fps F] [--camera NAME|none]
//                  [--switch-at T] [--corner-at T]
//
// DIR/preview-NNNN.png: every preview (480 pixels wide, about ten a second).
// DIR/frame-NNNN.png: one full-size composed frame per second.
// --switch-at T switches the main picture T seconds in; --corner-at T moves the small picture to the
// next corner. --camera picks the first camera whose name contains NAME (any case); without it the
// first camera is used, "none" runs without one. The cameras offered are the V4L2 cameras, then the
// test-pattern camera when ORBELLINE_FAKE_CAMERA is set; a NAME matching "Test Pattern Camera"
// always finds the test pattern.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "compositor/ImageRenderer.h"
#include "core/HostClock.h"
#include "core/SerialQueue.h"
#include "platform/v4l2/CameraCapture.h"
#include "engine/CameraNames.h"
#include "engine/LiveEngine.h"
#include "engine/TestPatternCamera.h"
#include "platform/pulse/PulseSoundInputs.h"
#include "platform/x11/X11ScreenSource.h"
#include "sound/SystemAudioSource.h"
#include "tools/ToolOptions.h"

using namespace orbelline;

namespace {

struct Options {
  double seconds = 0;
  std::string out;
  int height = 1080;
  int fps = 30;
  std::optional<std::string> camera;
  std::optional<double> switchAt;
  std::optional<double> cornerAt;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "orbelline-look: %s\nusage: orbelline-look --seconds S --out DIR [--height H] "
               "[--fps F] [--camera NAME|none] [--switch-at T] [--corner-at T]\n",
               problem.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  tools::ToolOptions args(usage);
  for (const char* name : {"seconds", "out", "height", "fps", "camera", "switch-at", "corner-at"})
    args.add(name);
  args.parse(argc, argv);
  if (!args.positional().empty()) usage("unknown argument " + args.positional().front());
  Options options;
  options.seconds = args.number("seconds", 0);
  options.out = args.text("out", "");
  options.height = static_cast<int>(args.number("height", options.height));
  options.fps = static_cast<int>(args.number("fps", options.fps));
  options.camera = args.text("camera");
  if (args.isSet("switch-at")) options.switchAt = args.number("switch-at", 0);
  if (args.isSet("corner-at")) options.cornerAt = args.number("corner-at", 0);
  if (options.seconds <= 0) usage("--seconds must be given and above 0");
  if (options.out.empty()) usage("--out must be given");
  if (options.fps < 1 || options.height < 2) usage("--fps and --height must be positive");
  return options;
}

// The cameras in the order the application offers them (the V4L2 cameras, then the test pattern
// when ORBELLINE_FAKE_CAMERA asks for it). Only the chosen camera is opened.
std::shared_ptr<CameraSource> chooseCamera(const Options& options) {
  if (options.camera && *options.camera == "none") return nullptr;
  std::vector<CameraDevice> devices;
  try {
    devices = CameraCapture::devices();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orbelline-look: cannot list cameras: %s\n", e.what());
  }
  // The test pattern is added here, whether or not the list already names it.
  std::erase_if(devices, [](const CameraDevice& device) { return device.testPattern; });
  for (const auto& device : devices) {
    if (!options.camera || cameraNameMatches(device.name, *options.camera)) {
      return CameraCapture::open(device);
    }
  }
  const auto patterns = testPatternCameras();
  if (!options.camera) return patterns.empty() ? nullptr : patterns.front();
  auto pattern = std::make_shared<TestPatternCamera>();
  if (cameraNameMatches(pattern->name(), *options.camera)) return pattern;
  std::fprintf(stderr, "orbelline-look: no camera matches \"%s\"\n", options.camera->c_str());
  std::exit(1);
}

QString numbered(const QString& dir, const char* stem, int n) {
  return QStringLiteral("%1/%2-%3.png").arg(dir, stem).arg(n, 4, 10, QLatin1Char('0'));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const Options options = parse(argc, argv);
  const QString out = QString::fromStdString(options.out);
  if (!QDir().mkpath(out)) usage("cannot create the output folder");

  std::shared_ptr<LiveEngine> engine;
  try {
    auto camera = chooseCamera(options);
    const auto displays = systemScreenSource()->displays();
    EngineServices services;
    services.screens = systemScreenSource();
    services.systemAudio = systemAudioTaps(makePulseSoundInputs());
    engine = std::make_shared<LiveEngine>(displays.at(0), std::vector<int64_t>{}, options.height,
                                          options.fps, camera, services);
    std::printf("display %s %dx%d, output %dx%d @ %d, camera %s\n", displays[0].name.c_str(),
                displays[0].pixelWidth, displays[0].pixelHeight, engine->width, engine->height,
                engine->fps, camera ? camera->name().c_str() : "none");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orbelline-look: %s\n", e.what());
    return 1;
  }

  int previews = 0;
  std::atomic<int> frames = 0;
  engine->onPreview = [&](QImage image) {
    if (!image.save(numbered(out, "preview", previews++))) std::fprintf(stderr, "cannot save\n");
  };
  engine->onError = [&](std::exception_ptr e) {
    std::fprintf(stderr, "orbelline-look: engine error: %s\n", errorDescription(e).c_str());
  };
  // One full-size frame per second, rendered and saved away from the engine queue.
  auto saver = SerialQueue::make("orbellinelive.look", QueuePriority::utility);
  const double startSeconds = hostNowSeconds();
  double nextFrameAt = 0;
  auto renderer = engine->renderer();
  const RectF whole{0, 0, double(engine->width), double(engine->height)};
  engine->onComposed = [&, renderer, whole](const Image& image) {
    const double t = hostNowSeconds() - startSeconds;
    if (t < nextFrameAt) return;
    nextFrameAt += 1.0;
    const int n = frames++;
    saver->async([=] { renderer->renderImage(image, whole).save(numbered(out, "frame", n)); });
  };

  auto at = [&](double seconds, auto fn) {
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, fn);
  };
  if (options.switchAt) {
    at(*options.switchAt, [&] {
      Layout layout = engine->layout();
      layout.main = layout.main == Layout::Main::screen ? Layout::Main::camera
                                                        : Layout::Main::screen;
      engine->setLayout(layout);
      std::printf("%.2f s: main picture switched\n", hostNowSeconds() - startSeconds);
    });
  }
  if (options.cornerAt) {
    at(*options.cornerAt, [&] {
      engine->setLayout(engine->layout().movedCorner());
      std::printf("%.2f s: small picture moved\n", hostNowSeconds() - startSeconds);
    });
  }
  at(options.seconds, [&] {
    engine->shutdown();
    saver->sync([] {});
    app.quit();
  });

  try {
    engine->startBlocking();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orbelline-look: %s\n", e.what());
    return 1;
  }
  app.exec();
  // Previews still queued for the main thread are dropped with the engine.
  std::printf("%d previews, %d frames in %s\n", previews, frames.load(), options.out.c_str());
  return 0;
}
