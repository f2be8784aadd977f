/*
 * Fills a LiveServices value with the callables and objects the application state works through.
 * The default constructor binds what needs no platform service; the platform constructor delegates
 * to it first, then stores the devices and builds the engine factory from the screen and sound it
 * has just stored.
 */
#include "app/LiveServices.h"

#include <QCoreApplication>

#include <chrono>

#include "app/SettingsStore.h"
#include "app/WorkMovieLock.h"
#include "app/WorkRecovery.h"
#include "engine/LiveEngine.h"
#include "engine/TestPatternCamera.h"
#include "finishing/Finalizer.h"
#include "finishing/FollowingFinalizer.h"
#include "core/Paths.h"
#include "sound/SystemAudioSource.h"

namespace orbelline {

LiveServices::LiveServices() {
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
  follow = [](std::filesystem::path workMovie) {
    return FollowingFinalizer::start(std::move(workMovie));
  };
  // A steady clock is not moved by changes to the system time. Its zero point is arbitrary, so
  // only differences between two readings mean something.
  nowSeconds = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  arguments = [] {
    return QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
  };

  fileReveal = desktopFileReveal();
  lockWorkMovie = [](const QString& workMoviePath) -> std::shared_ptr<void> {
    return WorkMovieLock::acquire(workMoviePath);
  };
  recoverInterruptedRecordings = [] { return orbelline::recoverInterruptedRecordings(); };
}

LiveServices::LiveServices(const PlatformServices& platform) : LiveServices() {
  screen = platform.screen;
  cameras = withTestPatternCameras(platform.cameras);
  inputDevices = platform.inputDevices;
  sound = platform.sound;
  keyGrabber = platform.keyGrabber;

  EngineServices engines;
  // Reads the member stored above, so it must follow that assignment. Without a screen the engines
  // get a null source.
  engines.screens = screen ? screen->source() : nullptr;
  if (sound) engines.systemAudio = systemAudioTaps(sound);
  makeEngine = engineFactory(std::move(engines));
}

}  // namespace orbelline
