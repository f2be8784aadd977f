// LiveState: finding displays and cameras, and (re)starting the engine.
#include <QPointer>

#include <unistd.h>

#include <chrono>

#include "app/LiveState.h"
#include "core/ThreadCheck.h"
#include "engine/LiveEngine.h"
#include "core/Log.h"
#include "core/Errors.h"

namespace orbelline {
namespace {

std::string lowered(const std::string& text) {
  return QString::fromStdString(text).toLower().toStdString();
}

}  // namespace

QCoro::Task<> LiveState::launch() {
  ASSERT_MAIN_THREAD();
  QPointer<LiveState> self(this);
  setMicDevices(services_.inputDevices->inputDevices());
  if (currentMicDevice()) {
    setMicChannels(savedChannels(micUID_));
  } else if (!micDevices_.empty()) {
    // A virtual camera's sound device is a poor first choice for the voice.
    auto choice = std::find_if(micDevices_.begin(), micDevices_.end(), [](const auto& device) {
      return lowered(device.name).find("camo") == std::string::npos;
    });
    if (choice == micDevices_.end()) choice = micDevices_.begin();
    setMicUID(choice->uid);
  } else {
    setMicChannels(savedChannels(micUID_));
  }
  refreshCameras();
  co_await requestPermissions();
  if (!self) co_return;
  restartMic();
  restartCameraSound();
  co_await refreshDisplays();
  if (!self) co_return;
  restartEngine();
}

QCoro::Task<> LiveState::requestPermissions() {
  // The microphone needs no permission here, and a camera either opens for this user or not:
  // nothing is ever undetermined. The screen is asked for where the session has a way to ask (the
  // desktop portal on Wayland); the preflight then says whether it works.
  QPointer<LiveState> self(this);
  co_await services_.screen->request(false, choices_.store());
  if (!self) co_return;
  if (!services_.screen->source()->canCapture()) setNeedsScreenPermission(true);
}

QCoro::Task<> LiveState::askForScreenAgain() {
  QPointer<LiveState> self(this);
  co_await services_.screen->request(true, choices_.store());
  if (!self) co_return;
  co_await refreshDisplays();
  if (!self) co_return;
  if (!needsScreenPermission_ && phase_ == Phase::idle) restartEngine();
}

QCoro::Task<> LiveState::refreshDisplays() {
  ASSERT_MAIN_THREAD();
  std::vector<DisplayInfo> found;
  try {
    found = services_.screen->source()->displays();
  } catch (const std::exception&) {
    setNeedsScreenPermission(true);
    co_return;
  }
  setDisplays(found);
  setNeedsScreenPermission(false);
  const auto has = [this](uint32_t id) {
    return std::any_of(displays_.begin(), displays_.end(), [id](const auto& d) { return d.id == id; });
  };
  if (has(displayID_)) co_return;
  const auto main = std::find_if(displays_.begin(), displays_.end(), [](const auto& d) { return d.main; });
  setDisplayID(main != displays_.end() ? main->id : 0);
  if (has(displayID_)) co_return;
  setDisplayID(displays_.empty() ? 0 : displays_.front().id);
}

std::string LiveState::displayName(const DisplayInfo& display) const {
  const std::string name = display.name.empty() ? "Display" : display.name;
  // Odd pixel counts show one lower, as the output sizes are even.
  return name + " (" + std::to_string(display.pixelWidth & ~1) + "×" +
         std::to_string(display.pixelHeight & ~1) + ")";
}

void LiveState::refreshCameras() {
  ASSERT_MAIN_THREAD();
  const std::vector<CameraDevice> devices = services_.cameras->devices();
  std::vector<CameraInfo> found;
  std::string names;
  for (const auto& device : devices) {
    found.push_back({device.uniqueId, device.name});
    names += (names.empty() ? "" : ", ") + device.name;
  }
  setCameras(found);
  logLine("Kamerák: " + names);

  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& camera : cameras_) seen.emplace_back(camera.id, camera.name);
  const auto known = choices_.rememberCameraNames(seen);

  const auto withId = [this](const std::string& id) {
    return std::find_if(cameras_.begin(), cameras_.end(), [&](const auto& c) { return c.id == id; });
  };
  if (phase_ == Phase::idle && !cameraID_.empty() && withId(cameraID_) == cameras_.end()) {
    // A camera that came back under a new id is found again by its name.
    auto name = known.find(QString::fromStdString(cameraID_));
    if (name != known.end()) {
      auto same = std::find_if(cameras_.begin(), cameras_.end(), [&](const auto& c) {
        return c.name == name->second.toStdString();
      });
      if (same != cameras_.end()) setCameraID(same->id);
    }
  }
  setCameraConnected(cameraID_.empty() || withId(cameraID_) != cameras_.end());

  if (!choices_.hasCameraID()) {
    // No camera was ever chosen: prefer a phone camera app, then a virtual camera.
    const auto named = [this](const char* word) {
      return std::find_if(cameras_.begin(), cameras_.end(), [word](const auto& c) {
        return lowered(c.name).find(word) != std::string::npos;
      });
    };
    auto choice = named("camo");
    if (choice == cameras_.end()) choice = named("obs");
    if (choice == cameras_.end()) choice = cameras_.begin();
    setCameraID(choice != cameras_.end() ? choice->id : "");
  }
}

void LiveState::cameraChanged(const std::optional<CameraDevice>& device, bool connected) {
  ASSERT_MAIN_THREAD();
  refreshCameras();
  if (!device) return;
  if (device->uniqueId != cameraID_ && device->name != cameraName()) return;
  if (!engine_) return;
  logLine("Kamera " + std::string(connected ? "visszajött" : "lekapcsolódott") + ": " +
          device->name);
  std::shared_ptr<CameraSource> camera;
  if (connected && services_.cameras->accessAllowed(*device)) {
    try {
      camera = services_.cameras->open(*device);
    } catch (const std::exception&) {
      camera = nullptr;
    }
  }
  engine_->replaceCamera(camera);
}

void LiveState::restartEngine() {
  ASSERT_MAIN_THREAD();
  if (phase_ != Phase::idle) return;
  engineToken_.cancel();
  if (engine_) {
    engine_->shutdown();
    engine_.reset();
  }
  setPreview(QImage());
  setSystemLevels({0, 0});
  setCameraReceiving(true);
  setCameraFPS(0);
  engineToken_ = CancelToken();
  engineTask_.emplace(startEngine(engineToken_));
}

QCoro::Task<> LiveState::startEngine(CancelToken token) {
  ASSERT_MAIN_THREAD();
  QPointer<LiveState> self(this);
  try {
    // GCC 12 may destroy a temporary with a destructor in a co_await operand twice: the task is
    // made first, and awaited by name.
    QCoro::Task<> pause = sleepFor(std::chrono::milliseconds(150), token);
    co_await std::move(pause);
  } catch (const TaskCancelled&) {
    co_return;
  }
  if (!self || token.isCancelled()) co_return;
  if (!services_.screen->source()->canCapture()) {
    setNeedsScreenPermission(true);
    co_return;
  }

  std::shared_ptr<LiveEngine> engine;
  std::string failure;
  try {
    const std::vector<DisplayInfo> found = services_.screen->source()->displays();
    if (token.isCancelled()) co_return;
    auto display = std::find_if(found.begin(), found.end(),
                                [this](const auto& d) { return d.id == displayID_; });
    if (display == found.end()) display = found.begin();
    if (display == found.end()) throw LiveError("No display found.");
    // X11 cannot leave our own windows out of the picture; the id is passed on for the record.
    std::vector<int64_t> excluded{static_cast<int64_t>(::getpid())};

    std::shared_ptr<CameraSource> camera;
    if (!cameraID_.empty()) {
      const std::vector<CameraDevice> devices = services_.cameras->devices();
      auto device = std::find_if(devices.begin(), devices.end(),
                                 [this](const auto& d) { return d.uniqueId == cameraID_; });
      if (device != devices.end()) {
        if (services_.cameras->accessAllowed(*device)) {
          try {
            camera = services_.cameras->open(*device);
          } catch (const std::exception&) {
            camera = nullptr;  // a camera that cannot be opened is simply not there
          }
        } else {
          setErrorMessage(
              "Camera access is turned off. Allow your user to use the camera (the video group), "
              "then try again.");
        }
      }
    }

    engine = services_.makeEngine(EngineRequest{*display, excluded, outputHeight_, fps_, camera});
    engine->setLayout(layout_);
    engine->setSystemGain(system_.gain());
    std::weak_ptr<LiveEngine> weakEngine = engine;
    engine->onPreview = [self](QImage image) {
      if (self) self->setPreview(std::move(image));
    };
    engine->onCameraReceiving = [self](bool receiving) {
      if (!self) return;
      // What the picture card then says ("No picture from …", or nothing), for the log too.
      if (receiving != self->cameraReceiving_)
        logLine(std::string(receiving ? "Kamera képe újra érkezik: " : "Kamera nem küld képet: ") +
                self->cameraName());
      self->setCameraReceiving(receiving);
    };
    engine->onCameraFPS = [self](double rate) {
      if (!self) return;
      self->setCameraFPS(rate);
      logLine("Kamera sebessége: " + std::to_string(static_cast<int64_t>(rate)) + " fps");
    };
    engine->onSystemLevels = [self](std::vector<float> levels) {
      if (self) self->setSystemLevels(std::move(levels));
    };
    engine->onError = [self, weakEngine](std::exception_ptr error) {
      // An engine that was replaced meanwhile has nothing more to say.
      if (self && self->engine_ && self->engine_ == weakEngine.lock()) self->engineFailed(error);
    };
    const std::string cameraName = camera ? camera->name() : "nincs";
    co_await engine->start();
    if (!self) {
      engine->shutdown();
      co_return;
    }
    if (token.isCancelled()) {
      engine->shutdown();
      co_return;
    }
    engine_ = engine;
    setNeedsScreenPermission(false);
    logLine("Élő kép indult: " + std::to_string(engine->width) + "×" +
            std::to_string(engine->height) + " @ " + std::to_string(engine->fps) +
            ", kamera: " + cameraName);
    co_return;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // The engine that failed to start is stopped before it is dropped (its sound source may run).
  if (engine) engine->shutdown();
  if (!self || token.isCancelled()) co_return;
  setNeedsScreenPermission(!services_.screen->source()->canCapture());
  if (!needsScreenPermission_) setErrorMessage("The picture could not be started: " + failure);
}

void LiveState::engineFailed(std::exception_ptr error) {
  ASSERT_MAIN_THREAD();
  const std::string description = errorDescription(error);
  logLine("Élő kép leállt: " + description);
  if (phase_ == Phase::recording) {
    recordingFailure_ = description;
    QPointer<LiveState> self(this);
    post([self] {
      if (self) self->stopRecording();
    });
    setErrorMessage("The recording stopped: " + description);
  } else if (phase_ == Phase::idle) {
    restartEngine();
  }
}

}  // namespace orbelline
