#pragma once
// Everything the application state asks of the world, as one value: the platform's services
// (where the screen comes from, the cameras, the sound input devices and inputs, the hot keys'
// grabber) as objects behind their interfaces, making an engine, showing a file, the settings
// file, the files of a recording, the finalizer, and the tray item, work-movie lock and recovery.
//
// LiveServices(platform) holds the platform's real services, handed down by the composition root
// (main: systemPlatform()); LiveServices() leaves the platform's seams empty for tests to fill
// from tests/fakes. Every member is called on the main thread.
#include <QCoroTask>
#include <QImage>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FileReveal.h"
#include "core/PlatformServices.h"
#include "engine/EngineFactory.h"

namespace orbelline {

class FollowingFinalizer;
class StatusItem;

struct LiveServices {
  // The platform's seams empty (tests fill them); the files, clock, finalizer, file reveal, lock
  // and recovery real.
  LiveServices();
  // Everything real, over the platform's services: cameras include the test-pattern camera when
  // ORBELLINE_FAKE_CAMERA asks for it; engines run on the session's screen and the system sound of
  // the platform's sound server.
  explicit LiveServices(const PlatformServices& platform);

  // --- The platform ---
  std::shared_ptr<ScreenAccess> screen;
  std::shared_ptr<CameraDevices> cameras;
  std::shared_ptr<InputDevices> inputDevices;
  // The microphones' inputs (MicCapture::open(device, sound->makeInput())).
  std::shared_ptr<SoundInputs> sound;
  // The three global hot keys' grabber (ids 1-3: Ctrl+Alt+R / M / C); none = no hot keys.
  std::shared_ptr<KeyGrabber> keyGrabber;

  // --- Engine ---
  // A new, not yet started engine. Tests give it a fake screen source and camera.
  EngineFactory makeEngine;

  // --- Files and the clock ---
  QString settingsFile;  // the settings store's file
  std::function<std::filesystem::path()> newWorkURL;
  std::function<std::filesystem::path(const std::string& ext, const std::string& suffix)>
      finishedURL;
  std::function<std::filesystem::path()> desktop;
  // Mixes a work movie down to the finished video; progress from 0 to 1 on the main thread.
  std::function<QCoro::Task<>(std::filesystem::path source, std::filesystem::path output,
                              std::function<void(double)> progress)>
      finalize;
  // Starts a Finalizer run that follows a work movie while it is recorded; none: the work movie is
  // finalized only after the stop.
  std::function<std::shared_ptr<FollowingFinalizer>(std::filesystem::path workMovie)> follow;
  // Seconds on a monotonic clock (the recording clock).
  std::function<double()> nowSeconds;
  // The process's command-line arguments ("--keepwork").
  std::function<QStringList()> arguments;

  // --- Window layer ---
  // The tray item shown while recording; none = no item (main wires it in).
  StatusItem* statusItem = nullptr;
  // Shows a file selected in the file manager.
  std::shared_ptr<FileReveal> fileReveal;
  // Marks a work movie as being written, until the handle is released.
  std::function<std::shared_ptr<void>(const QString& workMoviePath)> lockWorkMovie;
  // Finishes the work movies that interrupted recordings left; the last finished file, if any.
  std::function<QCoro::Task<std::optional<QString>>()> recoverInterruptedRecordings;
};

}  // namespace orbelline
