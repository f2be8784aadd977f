#include "app/LiveServices.h"

#include <QCoreApplication>

#include <chrono>
#include <exception>

#include "app/FileReveal.h"
#include "app/HotKey.h"
#include "app/ScreenAccess.h"
#include "app/SettingsStore.h"
#include "app/WorkMovieLock.h"
#include "app/WorkRecovery.h"
#include "engine/CameraDevices.h"
#include "engine/EngineFactory.h"
#include "engine/LiveEngine.h"
#include "engine/TestPatternCamera.h"
#include "finishing/Finalizer.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "sound/InputDevices.h"
#include "sound/MicCapture.h"

namespace orbelline {

LiveServices::LiveServices() {
  displays = [] { return systemScreenAccess()->source()->displays(); };
  screenCaptureAllowed = [] { return systemScreenAccess()->source()->canCapture(); };
  requestScreenAccess = [](bool askAgain, SettingsStore& settings) {
    return systemScreenAccess()->request(askAgain, settings);
  };

  cameras = [] { return systemCameraDevices()->devices(); };
  openCamera = [](const CameraDevice& device) { return systemCameraDevices()->open(device); };
  cameraAllowed = [](const CameraDevice& device) {
    return systemCameraDevices()->accessAllowed(device);
  };
  observeCameras = [](std::function<void(const CameraHotplugEvent&)> handler)
      -> std::shared_ptr<void> {
    struct Watches {
      std::shared_ptr<void> testPattern;
      std::shared_ptr<CameraHotplugMonitor> udev;
    };
    auto watches = std::make_shared<Watches>();
    // The bench's unplugging of the test-pattern camera comes the way a real camera's does.
    watches->testPattern = watchTestPatternPlug(handler);
    auto monitor = std::make_shared<CameraHotplugMonitor>();
    monitor->onCameraChanged = std::move(handler);
    try {
      monitor->start();
      watches->udev = std::move(monitor);
    } catch (const std::exception& error) {
      logLine(std::string("Kamerafigyelő nem indult: ") + error.what());
      if (!watches->testPattern) return nullptr;
    }
    return watches;
  };

  inputDevices = [] { return systemInputDevices()->inputDevices(); };
  cameraMicrophone = [](const std::string& cameraName) {
    return systemInputDevices()->microphone(cameraName);
  };
  observeInputDevices = [](std::function<void()> handler) {
    systemInputDevices()->observeChanges(std::move(handler));
  };
  observeDefaultOutput = [](std::function<void()> handler) {
    systemInputDevices()->observeDefaultOutput(std::move(handler));
  };
  openMic = [](const AudioInputDevice& device) { return MicCapture::open(device); };

  makeEngine = [](const DisplayInfo& display, std::vector<int64_t> excludedProcessIds,
                  int outputHeight, int fps, std::shared_ptr<CameraSource> camera) {
    EngineServices services;
    services.screens = systemScreenAccess()->source();
    return engineFactory(std::move(services))(EngineRequest{
        display, std::move(excludedProcessIds), outputHeight, fps, std::move(camera)});
  };

  settingsFile = SettingsStore::standardFilePath();
  newWorkURL = [] { return Paths::newWorkURL(); };
  finishedURL = [](const std::string& ext, const std::string& suffix) {
    return Paths::finishedURL(ext, suffix);
  };
  desktop = [] { return Paths::desktop(); };
  finalize = [](std::filesystem::path source, std::filesystem::path output,
                std::function<void(double)> progress) {
    return Finalizer::run(std::move(source), std::move(output), std::move(progress));
  };
  nowSeconds = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  arguments = [] {
    return QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
  };

  makeHotKeys = [](std::function<void(uint32_t)> onPressed) {
    std::vector<std::shared_ptr<void>> keys;
    for (auto& key : makeStandardHotKeys(std::move(onPressed))) keys.push_back(std::move(key));
    return keys;
  };
  reveal = [](const QString& filePath) { revealInFileManager(filePath); };
  lockWorkMovie = [](const QString& workMoviePath) -> std::shared_ptr<void> {
    return WorkMovieLock::acquire(workMoviePath);
  };
  recoverInterruptedRecordings = [] { return orbelline::recoverInterruptedRecordings(); };
}

}  // namespace orbelline
