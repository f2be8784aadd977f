// LiveState: fields and their change reactions (RememberedChoices keeps the choices). The device and
// engine operations are in LiveStateDevices.cpp, the sound captures in LiveStateSound.cpp and the
// recording operations in LiveStateRecording.cpp.
#include "app/LiveState.h"

#include <QCoreApplication>

#include <algorithm>

#include "app/HotKey.h"
#include "core/ThreadCheck.h"
#include "engine/LiveEngine.h"
#include "core/Log.h"
#include "sound/MicCapture.h"

namespace orbelline {
// --- Construction ---

LiveState& LiveState::shared(LiveServices services) {
  // Made once (thread-safe static initialisation) and never destroyed while the process runs.
  static LiveState* const state = [&services] {
    auto* made = new LiveState(std::move(services));
    // As the state outlives the event loop, the settings' last write is finished when it ends.
    if (QCoreApplication* app = QCoreApplication::instance())
      QObject::connect(app, &QCoreApplication::aboutToQuit, made, [made] { made->defaults().flush(); });
    return made;
  }();
  return *state;
}

// services_ is declared before choices_, so it is initialised first and choices_ can take the file
// path from the moved-in value. The observers are registered last, once the settings and hot keys
// are in place.
LiveState::LiveState(LiveServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), choices_(services_.settingsFile) {
  readSettings();
  QPointer<LiveState> self(this);
  auto onHotKey = [self](uint32_t id) {
    if (!self) return;
    // The guard is tested twice because the state may go away between the key press and the queued
    // call.
    self->post([self, id] {
      if (!self) return;
      switch (id) {
        case 1: self->toggleRecording(); break;
        case 2: self->switchMain(); break;
        case 3: self->nextCorner(); break;
        default: break;
      }
    });
  };
  // Each unique_ptr becomes a shared_ptr<void> that still remembers how to delete a HotKey, so
  // clearing hotKeys_ runs the real destructors and gives the grabs back.
  for (auto& key : makeStandardHotKeys(services_.keyGrabber, std::move(onHotKey)))
    hotKeys_.push_back(std::move(key));
  registerObservers();
}

LiveState::~LiveState() { shutDown(); }

// The token is cancelled before the engine is stopped, while a start may still be pending. The
// engine is shut down explicitly because dropping engine_ alone would not end it if another
// shared_ptr still held it. A second call, such as the destructor's, finds null pointers and an
// empty key list.
void LiveState::shutDown() {
  engineToken_.cancel();
  timer_.reset();
  if (engine_) engine_->shutdown();
  engine_.reset();
  mic_.reset();
  cameraMic_.reset();
  hotKeys_.clear();
}

// The queued connection defers fn even when the caller is already on the main thread. With this as
// the context object, Qt drops a call still waiting when the state is destroyed.
void LiveState::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// Assigns the fields directly instead of through their setters, so loading neither emits signals,
// nor writes the values back, nor restarts an engine or capture.
void LiveState::readSettings() {
  ASSERT_MAIN_THREAD();
  const RememberedChoices::Stored stored = choices_.read();
  layout_ = stored.layout;
  displayID_ = stored.displayID;
  outputHeight_ = stored.outputHeight;
  fps_ = stored.fps;
  cameraID_ = stored.cameraID;
  system_ = stored.system;
  micSound_ = stored.mic;
  cameraSound_ = stored.cameraSound;
  micUID_ = stored.micUID;
  // The device list is still empty during construction, so a remembered selection could not be
  // limited to the channels the device has. Channel 0 stands until setMicChannels() writes another
  // set.
  micChannels_ = {0};
  cameraSoundUID_ = stored.cameraSoundUID;
  pictureDelay_ = stored.pictureDelay;
}

// services_.inputDevices and services_.cameras must be set before construction, as both are used
// here. The two input-device reactions are queued through post(), while a camera change is handled
// directly inside its callback.
void LiveState::registerObservers() {
  QPointer<LiveState> self(this);
  services_.inputDevices->observeChanges([self] {
    if (self) self->post([self] {
      if (self) self->refreshMicDevices();
    });
  });
  services_.inputDevices->observeDefaultOutput([self] {
    if (self) self->post([self] {
      if (self) self->restartEngine();
    });
  });
  try {
    services_.cameras->observeChanges([self](const CameraChange& change) {
      if (self) self->cameraChanged(change.device, change.connected);
    });
  } catch (const std::exception& error) {
    // A camera observer that throws is only logged, so the state is still constructed, just
    // without notice of cameras coming and going.
    logLine(std::string("Kamerafigyelő nem indult: ") + error.what());
  }
}

// --- Writes without a change reaction ---

void LiveState::setPhase(Phase value) {
  ASSERT_MAIN_THREAD();
  // The field is stored before the signal goes out, so a directly connected slot that calls
  // phase() reads the new value. The setters below keep this order.
  phase_ = value;
  emit phaseChanged();
}
void LiveState::setElapsed(double value) {
  ASSERT_MAIN_THREAD();
  elapsed_ = value;
  emit elapsedChanged();
}
void LiveState::setSaveProgress(double value) {
  ASSERT_MAIN_THREAD();
  saveProgress_ = value;
  emit saveProgressChanged();
}
void LiveState::setLastSaved(std::optional<std::filesystem::path> value) {
  ASSERT_MAIN_THREAD();
  lastSaved_ = std::move(value);
  emit lastSavedChanged();
}
void LiveState::setPreview(QImage value) {
  ASSERT_MAIN_THREAD();
  preview_ = std::move(value);
  emit previewChanged();
}
void LiveState::setDisplays(std::vector<DisplayInfo> value) {
  ASSERT_MAIN_THREAD();
  displays_ = std::move(value);
  emit displaysChanged();
}
void LiveState::setCameras(std::vector<CameraInfo> value) {
  ASSERT_MAIN_THREAD();
  cameras_ = std::move(value);
  emit camerasChanged();
}
void LiveState::setMicDevices(std::vector<AudioInputDevice> value) {
  ASSERT_MAIN_THREAD();
  micDevices_ = std::move(value);
  emit micDevicesChanged();
}
void LiveState::setNeedsScreenPermission(bool value) {
  ASSERT_MAIN_THREAD();
  needsScreenPermission_ = value;
  emit needsScreenPermissionChanged();
}
void LiveState::setSystemLevels(std::vector<float> value) {
  ASSERT_MAIN_THREAD();
  systemLevels_ = std::move(value);
  emit systemLevelsChanged();
}
void LiveState::setMicLevels(std::vector<float> value) {
  ASSERT_MAIN_THREAD();
  micLevels_ = std::move(value);
  emit micLevelsChanged();
}
void LiveState::setCameraLevels(std::vector<float> value) {
  ASSERT_MAIN_THREAD();
  cameraLevels_ = std::move(value);
  emit cameraLevelsChanged();
}
void LiveState::setCameraSoundDevice(std::optional<AudioInputDevice> value) {
  ASSERT_MAIN_THREAD();
  cameraSoundDevice_ = std::move(value);
  emit cameraSoundDeviceChanged();
}
void LiveState::setCameraConnected(bool value) {
  ASSERT_MAIN_THREAD();
  cameraConnected_ = value;
  emit cameraConnectedChanged();
}
void LiveState::setCameraReceiving(bool value) {
  ASSERT_MAIN_THREAD();
  cameraReceiving_ = value;
  emit cameraReceivingChanged();
}
void LiveState::setCameraFPS(double value) {
  ASSERT_MAIN_THREAD();
  cameraFPS_ = value;
  emit cameraFPSChanged();
}

// --- Settings and their change reactions ---

void LiveState::setLayout(const Layout& value) {
  ASSERT_MAIN_THREAD();
  layout_ = value;
  emit layoutChanged();
  // A running engine takes the new layout in place; unlike the display, height and frame rate, it
  // needs no restart.
  if (engine_) engine_->setLayout(value);
  choices_.saveLayout(value);
}

void LiveState::setDisplayID(uint32_t value) {
  ASSERT_MAIN_THREAD();
  // Compared before the field is overwritten. Writing the same value again still emits the signal
  // but skips the save and the engine restart.
  const bool changed = value != displayID_;
  displayID_ = value;
  emit displayIDChanged();
  if (!changed) return;
  choices_.saveDisplayID(value);
  restartEngine();
}

void LiveState::setOutputHeight(int value) {
  ASSERT_MAIN_THREAD();
  const bool changed = value != outputHeight_;
  outputHeight_ = value;
  emit outputHeightChanged();
  if (!changed) return;
  choices_.saveOutputHeight(value);
  restartEngine();
}

void LiveState::setFps(int value) {
  ASSERT_MAIN_THREAD();
  const bool changed = value != fps_;
  fps_ = value;
  emit fpsChanged();
  if (!changed) return;
  choices_.saveFps(value);
  restartEngine();
}

void LiveState::setCameraID(const std::string& value) {
  ASSERT_MAIN_THREAD();
  const bool changed = value != cameraID_;
  cameraID_ = value;
  emit cameraIDChanged();
  if (!changed) return;
  choices_.saveCameraID(value);
  // cameraID_ must already hold the new camera here: setCameraSoundUID() saves under cameraID_, so
  // an earlier call would file the new camera's sound choice under the old one.
  setCameraSoundUID(choices_.cameraSound(value));
  loadSync();
  restartEngine();
  // Needed even though setCameraSoundUID() can restart the capture itself: when both cameras
  // remember the same uid, that setter returns early.
  restartCameraSound();
}

void LiveState::setSystem(const SoundSetting& value) {
  ASSERT_MAIN_THREAD();
  system_ = value;
  emit systemChanged();
  if (engine_) engine_->setSystemGain(value.gain());
  choices_.saveSound(value, "system");
}

void LiveState::setMicSound(const SoundSetting& value) {
  ASSERT_MAIN_THREAD();
  // Separates flipping the switch from moving the gain. In the idle phase a flip restarts the
  // capture and returns; a gain change goes to the existing capture. In the other phases even a
  // flip only passes on the gain, so the capture is not replaced during a recording.
  const bool switched = value.on != micSound_.on;
  micSound_ = value;
  emit micSoundChanged();
  choices_.saveSound(value, "mic");
  if (switched && phase_ == Phase::idle) {
    restartMic();
    return;
  }
  if (mic_) mic_->setGain(value.gain());
}

void LiveState::setCameraSound(const SoundSetting& value) {
  ASSERT_MAIN_THREAD();
  const bool switched = value.on != cameraSound_.on;
  cameraSound_ = value;
  emit cameraSoundChanged();
  choices_.saveSound(value, "cameraSound");
  if (switched && phase_ == Phase::idle) {
    restartCameraSound();
    return;
  }
  if (cameraMic_) cameraMic_->setGain(value.gain());
}

void LiveState::setMicUID(const std::string& value) {
  ASSERT_MAIN_THREAD();
  const bool changed = value != micUID_;
  micUID_ = value;
  emit micUIDChanged();
  if (!changed) return;
  choices_.saveMicUID(value);
  // micUID_ is already the new microphone, so setMicChannels() saves the channels under the right
  // uid.
  setMicChannels(savedChannels(value));
  restartMic();
  // The camera's sound is restarted too because cameraSoundIsMic() depends on which microphone is
  // chosen.
  restartCameraSound();
}

void LiveState::setMicChannels(const std::set<int>& value) {
  ASSERT_MAIN_THREAD();
  micChannels_ = value;
  emit micChannelsChanged();
  choices_.saveChannels(micUID_, value);
  if (mic_) configureMic(*mic_);
}

void LiveState::setPictureDelay(double valueMs) {
  ASSERT_MAIN_THREAD();
  const bool changed = valueMs != pictureDelay_;
  pictureDelay_ = valueMs;
  emit pictureDelayChanged();
  // A delay that is not a number (only the self-test could set one) is not stored.
  if (!changed || cameraID_.empty() || loadingSync_) return;
  // While loadSync() applies a remembered delay, loadingSync_ keeps it from being written back as
  // a new choice. The key covers camera and voice, so the same camera can keep one delay per voice
  // device.
  choices_.saveSync(syncKey(), valueMs);
}

void LiveState::setCameraSoundUID(const std::string& value) {
  ASSERT_MAIN_THREAD();
  const bool changed = value != cameraSoundUID_;
  cameraSoundUID_ = value;
  emit cameraSoundUIDChanged();
  if (!changed) return;
  // With no camera chosen there is nothing to file the choice under, yet the capture below still
  // follows it.
  if (!cameraID_.empty()) choices_.saveCameraSound(cameraID_, value);
  restartCameraSound();
}

void LiveState::setErrorMessage(const std::optional<std::string>& value) {
  ASSERT_MAIN_THREAD();
  errorMessage_ = value;
  emit errorMessageChanged();
  if (value) logLine("HIBA: " + *value);
}

// --- Computed values ---

std::optional<AudioInputDevice> LiveState::currentMicDevice() const {
  // Gives nothing while the chosen microphone is absent from the list; micUID_ keeps the choice,
  // so the device is found again once it is listed.
  for (const auto& device : micDevices_)
    if (device.uid == micUID_) return device;
  return std::nullopt;
}

std::optional<CameraInfo> LiveState::currentCamera() const {
  for (const auto& camera : cameras_)
    if (camera.id == cameraID_) return camera;
  return std::nullopt;
}

std::string LiveState::cameraName() const {
  // A listed camera gives its current name; an unlisted one falls back to the remembered name,
  // then to the fixed text.
  if (auto camera = currentCamera()) return camera->name;
  return choices_.cameraName(cameraID_).value_or("The camera");
}

bool LiveState::cameraSoundIsMic() const {
  return cameraSoundDevice_ && cameraSoundDevice_->uid == micUID_ && micSound_.on;
}

std::optional<AudioInputDevice> LiveState::voiceDevice() const {
  // The microphone wins when it is on and listed. If it is on but unplugged, the camera's sound
  // device is used, provided that source is on; with neither, there is no voice.
  if (micSound_.on) {
    if (auto device = currentMicDevice()) return device;
  }
  if (cameraSound_.on && cameraSoundDevice_) return cameraSoundDevice_;
  return std::nullopt;
}

std::string LiveState::syncKey() const {
  const auto voice = voiceDevice();
  return choices_.syncKey(cameraID_, voice ? std::optional(voice->uid) : std::nullopt);
}

// --- Remembered choices ---

std::set<int> LiveState::savedChannels(const std::string& uid) const {
  // Stays unset when the device is not listed, which means an unknown channel count rather than
  // zero. A listed device with two channel names gives a limit of 2.
  std::optional<size_t> limit;
  for (const auto& device : micDevices_) {
    if (device.uid == uid) {
      limit = device.channelNames.size();
      break;
    }
  }
  return choices_.channels(uid, limit);
}

// The early return comes before loadingSync_ is raised, so it cannot leave the flag set. The
// camera's own microphone is looked up only when both the camera and a voice device are present,
// letting the lookup of the delay tell whether the voice comes from the camera itself.
void LiveState::loadSync() {
  ASSERT_MAIN_THREAD();
  if (cameraID_.empty()) return;
  loadingSync_ = true;
  const auto camera = currentCamera();
  const auto voice = voiceDevice();
  std::optional<std::string> camerasOwnMic;
  if (camera && voice) {
    if (const auto own = services_.inputDevices->microphone(camera->name)) camerasOwnMic = own->uid;
  }
  setPictureDelay(choices_.syncedPictureDelay(
      cameraID_, camera ? std::optional(camera->name) : std::nullopt,
      voice ? std::optional(voice->uid) : std::nullopt, camerasOwnMic));
  loadingSync_ = false;
}

}  // namespace orbelline
