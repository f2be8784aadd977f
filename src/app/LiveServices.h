#pragma once
// Everything the application state asks of the platform, as one value: displays and the screen
// preflight, cameras and their hot-plug, sound input devices and their observers, opening a
// microphone capture, making an engine, the settings file, the files of a recording, the finalizer,
// and the hot keys, tray item, file reveal, work-movie lock and recovery of the window layer.
//
// A default-constructed value holds the real Linux implementations (or, for the parts another layer
// supplies, harmless no-ops that the application wires in main). Tests replace members with fakes.
// Every member is called on the main thread.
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

#include "engine/CameraCapture.h"
#include "core/ScreenSource.h"
#include "platform/udev/CameraHotplugMonitor.h"
#include "sound/AudioDevices.h"

namespace orbelline {

class FollowingFinalizer;
class LiveEngine;
class MicCapture;
class SettingsStore;
class StatusItem;

struct LiveServices {
  LiveServices();

  // --- Screen ---
  // The capturable displays, main display first (RandR monitors). Throws when they cannot be read.
  std::function<std::vector<DisplayInfo>()> displays;
  // The screen preflight: on X11 this X display can be captured; on Wayland the portal has
  // granted a monitor.
  std::function<bool()> screenCaptureAllowed;
  // Asks for the screen where the session needs to (the desktop portal's dialog on Wayland;
  // nothing on X11); askAgain ignores a remembered choice. True when it can be captured now. The
  // remembered choice is kept in the settings store given.
  std::function<QCoro::Task<bool>(bool askAgain, SettingsStore& settings)> requestScreenAccess;

  // --- Cameras ---
  std::function<std::vector<CameraDevice>()> cameras;
  // Opens a listed camera; throws when it cannot be opened.
  std::function<std::shared_ptr<CameraSource>(const CameraDevice&)> openCamera;
  // The camera permission: the node opens read-write.
  std::function<bool(const CameraDevice&)> cameraAllowed;
  // Calls the handler on the main thread for every camera node plugged in or out; the returned
  // value keeps the observer alive (none when it could not be set up).
  std::function<std::shared_ptr<void>(std::function<void(const CameraHotplugEvent&)>)>
      observeCameras;

  // --- Sound inputs ---
  std::function<std::vector<AudioInputDevice>()> inputDevices;
  // The input device that belongs to a camera, by the camera's name.
  std::function<std::optional<AudioInputDevice>(const std::string& cameraName)> cameraMicrophone;
  // Handlers run on the main thread when the list of input devices changes / the default sink
  // changes. Registered once, for the life of the process.
  std::function<void(std::function<void()>)> observeInputDevices;
  std::function<void(std::function<void()>)> observeDefaultOutput;
  // Opens and starts a capture of the device; throws with the message to show.
  std::function<std::shared_ptr<MicCapture>(const AudioInputDevice&)> openMic;

  // --- Engine ---
  // A new, not yet started engine. Tests give it a fake screen source and camera.
  std::function<std::shared_ptr<LiveEngine>(const DisplayInfo& display,
                                            std::vector<int64_t> excludedProcessIds,
                                            int outputHeight, int fps,
                                            std::shared_ptr<CameraSource> camera)>
      makeEngine;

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

  // --- Window layer (no-ops until wired in main) ---
  // The three global hot keys (ids 1-3: Ctrl+Alt+R / M / C); onPressed runs on the main thread.
  // The returned handles keep them registered.
  std::function<std::vector<std::shared_ptr<void>>(std::function<void(uint32_t id)>)> makeHotKeys;
  // The tray item shown while recording; none = no item.
  StatusItem* statusItem = nullptr;
  // Shows a file selected in the file manager.
  std::function<void(const QString& filePath)> reveal;
  // Marks a work movie as being written, until the handle is released.
  std::function<std::shared_ptr<void>(const QString& workMoviePath)> lockWorkMovie;
  // Finishes the work movies that interrupted recordings left; the last finished file, if any.
  std::function<QCoro::Task<std::optional<QString>>()> recoverInterruptedRecordings;
};

}  // namespace orbelline
