// LiveState: fields, settings and remembered choices, and the change reactions. The device and
// engine operations are in LiveStateDevices.cpp, the sound captures in LiveStateSound.cpp and the
// recording operations in LiveStateRecording.cpp.
#include "app/LiveState.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/HotKey.h"
#include "engine/LiveEngine.h"
#include "core/Log.h"
#include "sound/MicCapture.h"

namespace orbelline {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Keeps a dictionary of the store whose stored form did not match as a new, empty one.
template <typename Map>
QJsonObject toObject(const Map& map) {
  QJsonObject object;
  for (const auto& [key, value] : map) object.insert(key, value);
  return object;
}

}  // namespace

// --- SoundSetting ---

float SoundSetting::gain() const {
  if (!on || slider <= 0.01) return 0.0f;
  return static_cast<float>(std::pow(10.0, (slider * 60.0 - 36.0) / 20.0));
}

std::string SoundSetting::decibels() const {
  if (!on || slider <= 0.01) return "OFF";
  const double decibels = slider * 60.0 - 36.0;
  if (std::fabs(decibels) < 0.5) return "0 dB";
  char text[32];
  std::snprintf(text, sizeof text, "%+.0f dB", decibels);
  return text;
}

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

LiveState::LiveState(LiveServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), defaults_(services_.settingsFile) {
  readSettings();
  QPointer<LiveState> self(this);
  auto onHotKey = [self](uint32_t id) {
    if (!self) return;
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
  for (auto& key : makeStandardHotKeys(services_.keyGrabber, std::move(onHotKey)))
    hotKeys_.push_back(std::move(key));
  registerObservers();
}

LiveState::~LiveState() {
  engineToken_.cancel();
  timer_.reset();
  if (engine_) engine_->shutdown();
  engine_.reset();
  mic_.reset();
  cameraMic_.reset();
}

void LiveState::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void LiveState::readSettings() {
  const SettingsStore& store = defaults_;
  layout_.main = store.textValue("main") == QString("camera") ? Layout::Main::camera
                                                              : Layout::Main::screen;
  layout_.corner = cornerFromText(store.textValue("corner").value_or(QString()).toStdString())
                       .value_or(Layout::Corner::bottomRight);
  layout_.size = sizeFromText(store.textValue("pipSize").value_or(QString()).toStdString())
                     .value_or(Layout::Size::medium);
  layout_.pipOn = store.boolValue("pipOn").value_or(true);

  // A display id is an unsigned 32-bit number; anything else stored there reads as 0.
  const auto display = store.integerValue("displayID");
  displayID_ = display && *display >= 0 && *display <= 0xFFFFFFFFLL ? static_cast<uint32_t>(*display)
                                                                   : 0;
  const auto height = store.integerValue("outputHeight");
  outputHeight_ = height && (*height == 1080 || *height == 1440 || *height == 2160)
                      ? static_cast<int>(*height)
                      : 1080;
  const auto rate = store.integerValue("fps");
  fps_ = rate && (*rate == 25 || *rate == 60) ? static_cast<int>(*rate) : 30;
  cameraID_ = store.textValue("cameraID").value_or(QString()).toStdString();
  system_ = load(store, "system");
  micSound_ = load(store, "mic");
  cameraSound_ = load(store, "cameraSound");
  micUID_ = store.textValue("micUID").value_or(QString()).toStdString();
  micChannels_ = {0};
  cameraSoundUID_ = savedCameraSound(store, cameraID_);
  pictureDelay_ = savedPictureDelay(store, cameraID_, "");
}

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
    logLine(std::string("Kamerafigyelő nem indult: ") + error.what());
  }
}

// --- Writes without a change reaction ---

void LiveState::setPhase(Phase value) {
  phase_ = value;
  emit phaseChanged();
}
void LiveState::setElapsed(double value) {
  elapsed_ = value;
  emit elapsedChanged();
}
void LiveState::setSaveProgress(double value) {
  saveProgress_ = value;
  emit saveProgressChanged();
}
void LiveState::setLastSaved(std::optional<std::filesystem::path> value) {
  lastSaved_ = std::move(value);
  emit lastSavedChanged();
}
void LiveState::setPreview(QImage value) {
  preview_ = std::move(value);
  emit previewChanged();
}
void LiveState::setDisplays(std::vector<DisplayInfo> value) {
  displays_ = std::move(value);
  emit displaysChanged();
}
void LiveState::setCameras(std::vector<CameraInfo> value) {
  cameras_ = std::move(value);
  emit camerasChanged();
}
void LiveState::setMicDevices(std::vector<AudioInputDevice> value) {
  micDevices_ = std::move(value);
  emit micDevicesChanged();
}
void LiveState::setNeedsScreenPermission(bool value) {
  needsScreenPermission_ = value;
  emit needsScreenPermissionChanged();
}
void LiveState::setSystemLevels(std::vector<float> value) {
  systemLevels_ = std::move(value);
  emit systemLevelsChanged();
}
void LiveState::setMicLevels(std::vector<float> value) {
  micLevels_ = std::move(value);
  emit micLevelsChanged();
}
void LiveState::setCameraLevels(std::vector<float> value) {
  cameraLevels_ = std::move(value);
  emit cameraLevelsChanged();
}
void LiveState::setCameraSoundDevice(std::optional<AudioInputDevice> value) {
  cameraSoundDevice_ = std::move(value);
  emit cameraSoundDeviceChanged();
}
void LiveState::setCameraConnected(bool value) {
  cameraConnected_ = value;
  emit cameraConnectedChanged();
}
void LiveState::setCameraReceiving(bool value) {
  cameraReceiving_ = value;
  emit cameraReceivingChanged();
}
void LiveState::setCameraFPS(double value) {
  cameraFPS_ = value;
  emit cameraFPSChanged();
}

// --- Settings and their change reactions ---

void LiveState::setLayout(const Layout& value) {
  layout_ = value;
  emit layoutChanged();
  if (engine_) engine_->setLayout(value);
  defaults_.setValue("main", value.main == Layout::Main::camera ? "camera" : "screen");
  defaults_.setValue("corner", q(std::string(textValue(value.corner))));
  defaults_.setValue("pipSize", q(std::string(textValue(value.size))));
  defaults_.setValue("pipOn", value.pipOn);
}

void LiveState::setDisplayID(uint32_t value) {
  const bool changed = value != displayID_;
  displayID_ = value;
  emit displayIDChanged();
  if (!changed) return;
  defaults_.setValue("displayID", static_cast<qint64>(value));
  restartEngine();
}

void LiveState::setOutputHeight(int value) {
  const bool changed = value != outputHeight_;
  outputHeight_ = value;
  emit outputHeightChanged();
  if (!changed) return;
  defaults_.setValue("outputHeight", value);
  restartEngine();
}

void LiveState::setFps(int value) {
  const bool changed = value != fps_;
  fps_ = value;
  emit fpsChanged();
  if (!changed) return;
  defaults_.setValue("fps", value);
  restartEngine();
}

void LiveState::setCameraID(const std::string& value) {
  const bool changed = value != cameraID_;
  cameraID_ = value;
  emit cameraIDChanged();
  if (!changed) return;
  defaults_.setValue("cameraID", q(value));
  setCameraSoundUID(savedCameraSound(defaults_, value));
  loadSync();
  restartEngine();
  restartCameraSound();
}

void LiveState::setSystem(const SoundSetting& value) {
  system_ = value;
  emit systemChanged();
  if (engine_) engine_->setSystemGain(value.gain());
  save(defaults_, value, "system");
}

void LiveState::setMicSound(const SoundSetting& value) {
  const bool switched = value.on != micSound_.on;
  micSound_ = value;
  emit micSoundChanged();
  save(defaults_, value, "mic");
  if (switched && phase_ == Phase::idle) {
    restartMic();
    return;
  }
  if (mic_) mic_->setGain(value.gain());
}

void LiveState::setCameraSound(const SoundSetting& value) {
  const bool switched = value.on != cameraSound_.on;
  cameraSound_ = value;
  emit cameraSoundChanged();
  save(defaults_, value, "cameraSound");
  if (switched && phase_ == Phase::idle) {
    restartCameraSound();
    return;
  }
  if (cameraMic_) cameraMic_->setGain(value.gain());
}

void LiveState::setMicUID(const std::string& value) {
  const bool changed = value != micUID_;
  micUID_ = value;
  emit micUIDChanged();
  if (!changed) return;
  defaults_.setValue("micUID", q(value));
  setMicChannels(savedChannels(value));
  restartMic();
  restartCameraSound();
}

void LiveState::setMicChannels(const std::set<int>& value) {
  micChannels_ = value;
  emit micChannelsChanged();
  auto stored = defaults_.integerListMap("micChannelsByDevice").value_or(
      std::map<QString, std::vector<int64_t>>());
  stored[q(micUID_)] = std::vector<int64_t>(value.begin(), value.end());  // a set is ascending
  QJsonObject object;
  for (const auto& [uid, channels] : stored) {
    QJsonArray list;
    for (int64_t channel : channels) list.append(static_cast<qint64>(channel));
    object.insert(uid, list);
  }
  defaults_.setValue("micChannelsByDevice", object);
  if (mic_) configureMic(*mic_);
}

void LiveState::setPictureDelay(double valueMs) {
  const bool changed = valueMs != pictureDelay_;
  pictureDelay_ = valueMs;
  emit pictureDelayChanged();
  // JSON has no place for a delay that is not a number (only the self-test could set one).
  if (!changed || cameraID_.empty() || loadingSync_ || !std::isfinite(valueMs)) return;
  auto stored = defaults_.doubleMap("soundSyncBySetup").value_or(std::map<QString, double>());
  stored[q(syncKey())] = valueMs;
  defaults_.setValue("soundSyncBySetup", toObject(stored));
}

void LiveState::setCameraSoundUID(const std::string& value) {
  const bool changed = value != cameraSoundUID_;
  cameraSoundUID_ = value;
  emit cameraSoundUIDChanged();
  if (!changed) return;
  if (!cameraID_.empty()) {
    auto stored = defaults_.textMap("cameraSoundByCamera").value_or(std::map<QString, QString>());
    stored[q(cameraKey(defaults_, cameraID_))] = q(value);
    defaults_.setValue("cameraSoundByCamera", toObject(stored));
  }
  restartCameraSound();
}

void LiveState::setErrorMessage(const std::optional<std::string>& value) {
  errorMessage_ = value;
  emit errorMessageChanged();
  if (value) logLine("HIBA: " + *value);
}

// --- Computed values ---

std::optional<AudioInputDevice> LiveState::currentMicDevice() const {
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
  if (auto camera = currentCamera()) return camera->name;
  if (auto names = defaults_.textMap("cameraNames")) {
    auto it = names->find(q(cameraID_));
    if (it != names->end()) return it->second.toStdString();
  }
  return "The camera";
}

bool LiveState::cameraSoundIsMic() const {
  return cameraSoundDevice_ && cameraSoundDevice_->uid == micUID_ && micSound_.on;
}

std::optional<AudioInputDevice> LiveState::voiceDevice() const {
  if (micSound_.on) {
    if (auto device = currentMicDevice()) return device;
  }
  if (cameraSound_.on && cameraSoundDevice_) return cameraSoundDevice_;
  return std::nullopt;
}

std::string LiveState::syncKey() const {
  const auto voice = voiceDevice();
  return cameraKey(defaults_, cameraID_) + "|" + (voice ? voice->uid : "no microphone");
}

// --- Remembered choices ---

SoundSetting LiveState::load(const SettingsStore& store, const QString& prefix) {
  SoundSetting setting;
  setting.on = store.boolValue(prefix + "On").value_or(true);
  setting.slider = store.doubleValue(prefix + "Gain").value_or(0.6);
  return setting;
}

void LiveState::save(SettingsStore& store, const SoundSetting& setting, const QString& prefix) {
  store.setValue(prefix + "On", setting.on);
  store.setValue(prefix + "Gain", setting.slider);
}

std::string LiveState::cameraKey(const SettingsStore& store, const std::string& id) {
  if (auto names = store.textMap("cameraNames")) {
    auto it = names->find(q(id));
    if (it != names->end()) return it->second.toStdString();
  }
  return id;
}

std::string LiveState::savedCameraSound(const SettingsStore& store, const std::string& id) {
  const auto stored = store.textMap("cameraSoundByCamera");
  if (!stored) return "";
  for (const std::string& key : {cameraKey(store, id), id}) {
    auto it = stored->find(q(key));
    if (it != stored->end()) return it->second.toStdString();
  }
  return "";
}

double LiveState::savedPictureDelay(const SettingsStore& store, const std::string& id,
                                    const std::string& name) {
  if (const auto stored = store.doubleMap("pictureDelayByCamera")) {
    for (const std::string& key : {cameraKey(store, id), id}) {
      auto it = stored->find(q(key));
      if (it != stored->end()) return it->second;
    }
  }
  const QString n = q(name.empty() ? cameraKey(store, id) : name).toLower();
  // Action cameras and virtual cameras deliver their picture late.
  for (const char* word : {"osmo", "pocket", "dji", "gopro", "insta360", "obs"})
    if (n.contains(QLatin1String(word))) return 150;
  return 0;
}

std::set<int> LiveState::savedChannels(const std::string& uid) const {
  std::vector<int64_t> saved{0};
  if (const auto stored = defaults_.integerListMap("micChannelsByDevice")) {
    auto it = stored->find(q(uid));
    if (it != stored->end()) saved = it->second;
  }
  std::optional<size_t> limit;
  for (const auto& device : micDevices_) {
    if (device.uid == uid) {
      limit = device.channelNames.size();
      break;
    }
  }
  std::set<int> channels;
  for (int64_t channel : saved) {
    // A channel number below 0 names no channel (only a hand-edited file holds one).
    if (channel < 0 || (limit && static_cast<size_t>(channel) >= *limit)) continue;
    channels.insert(static_cast<int>(channel));
  }
  if (channels.empty()) return {0};
  return channels;
}

void LiveState::loadSync() {
  if (cameraID_.empty()) return;
  loadingSync_ = true;
  const auto stored = defaults_.doubleMap("soundSyncBySetup");
  const auto camera = currentCamera();
  const auto voice = voiceDevice();
  if (stored && stored->count(q(syncKey()))) {
    setPictureDelay(stored->at(q(syncKey())));
  } else if (voice && camera && [&] {
               const auto own = services_.inputDevices->microphone(camera->name);
               return own && own->uid == voice->uid;
             }()) {
    setPictureDelay(0);  // the voice comes from the camera itself
  } else {
    setPictureDelay(savedPictureDelay(defaults_, cameraID_, camera ? camera->name : ""));
  }
  loadingSync_ = false;
}

}  // namespace orbelline
