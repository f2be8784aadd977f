/*
 * Translates between typed choices and the settings store's keys. read() gathers the start values
 * with a default for what is missing or not accepted, and the save methods write under the keys
 * that read() and the lookups use. The maps by device are read whole, changed in one or more
 * entries and written back whole, so other devices keep theirs. Camera entries go under
 * cameraKey(), which depends on the names stored by rememberCameraNames(); cameraSound() and
 * pictureDelay() therefore also try the bare id.
 */
#include "app/RememberedChoices.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <cstdio>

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

SoundSetting loadSound(const SettingsStore& store, const QString& prefix) {
  SoundSetting setting;
  setting.on = store.boolValue(prefix + "On").value_or(true);
  // The key says "Gain", but the number is the slider's position, as saveSound() writes it; gain()
  // does the conversion.
  setting.slider = store.doubleValue(prefix + "Gain").value_or(0.6);
  return setting;
}

}  // namespace

// --- SoundSetting ---

float SoundSetting::gain() const {
  // The scale alone would never reach silence: a slider at 0 would still give -36 dB, so the
  // lowest end is cut to zero.
  if (!on || slider <= 0.01) return 0.0f;
  // The slider spans 60 dB from -36 to +24. 0.3 is -18 dB, a gain of about 0.126; 0.6 is exactly
  // 1; 1.0 is +24 dB, about 15.8.
  return static_cast<float>(std::pow(10.0, (slider * 60.0 - 36.0) / 20.0));
}

std::string SoundSetting::decibels() const {
  if (!on || slider <= 0.01) return "OFF";
  const double decibels = slider * 60.0 - 36.0;
  // Without this, a slider at 0.605 (0.3 dB) would be printed with a sign, as "+0 dB".
  if (std::fabs(decibels) < 0.5) return "0 dB";
  char text[32];
  std::snprintf(text, sizeof text, "%+.0f dB", decibels);
  return text;
}

// --- Reading ---

RememberedChoices::Stored RememberedChoices::read() const {
  const SettingsStore& store = store_;
  Stored s;
  // A missing value compares unequal to "camera", so it reads as the screen, like any other text.
  s.layout.main = store.textValue("main") == QString("camera") ? Layout::Main::camera
                                                               : Layout::Main::screen;
  s.layout.corner = cornerFromText(store.textValue("corner").value_or(QString()).toStdString())
                        .value_or(Layout::Corner::bottomRight);
  s.layout.size = sizeFromText(store.textValue("pipSize").value_or(QString()).toStdString())
                      .value_or(Layout::Size::medium);
  s.layout.pipOn = store.boolValue("pipOn").value_or(true);

  // A display id is an unsigned 32-bit number; anything else stored there reads as 0.
  const auto display = store.integerValue("displayID");
  // The range is checked before the cast, which would otherwise turn -1 into 4294967295.
  s.displayID = display && *display >= 0 && *display <= 0xFFFFFFFFLL ? static_cast<uint32_t>(*display)
                                                                    : 0;
  const auto height = store.integerValue("outputHeight");
  // A height outside the three, such as 720, reads as 1080 instead of reaching the output.
  s.outputHeight = height && (*height == 1080 || *height == 1440 || *height == 2160)
                       ? static_cast<int>(*height)
                       : 1080;
  const auto rate = store.integerValue("fps");
  // 30 needs no test of its own, since the fallback returns it; a stored 24 also becomes 30.
  s.fps = rate && (*rate == 25 || *rate == 60) ? static_cast<int>(*rate) : 30;
  s.cameraID = store.textValue("cameraID").value_or(QString()).toStdString();
  s.system = loadSound(store, "system");
  s.mic = loadSound(store, "mic");
  s.cameraSound = loadSound(store, "cameraSound");
  s.micUID = store.textValue("micUID").value_or(QString()).toStdString();
  // Needs s.cameraID from above, as does the delay below. The empty name there makes
  // pictureDelay() judge by the camera's remembered name.
  s.cameraSoundUID = cameraSound(s.cameraID);
  s.pictureDelay = pictureDelay(s.cameraID, "");
  return s;
}

// --- Writes ---

void RememberedChoices::saveLayout(const Layout& value) {
  store_.setValue("main", value.main == Layout::Main::camera ? "camera" : "screen");
  store_.setValue("corner", q(std::string(textValue(value.corner))));
  store_.setValue("pipSize", q(std::string(textValue(value.size))));
  store_.setValue("pipOn", value.pipOn);
}

// Widened to 64 bits so that ids above 2147483647 stay positive and pass the range check in
// read().
void RememberedChoices::saveDisplayID(uint32_t id) { store_.setValue("displayID", static_cast<qint64>(id)); }

void RememberedChoices::saveOutputHeight(int height) { store_.setValue("outputHeight", height); }

void RememberedChoices::saveFps(int fps) { store_.setValue("fps", fps); }

void RememberedChoices::saveCameraID(const std::string& id) { store_.setValue("cameraID", q(id)); }

void RememberedChoices::saveSound(const SoundSetting& setting, const QString& prefix) {
  store_.setValue(prefix + "On", setting.on);
  store_.setValue(prefix + "Gain", setting.slider);
}

void RememberedChoices::saveMicUID(const std::string& uid) { store_.setValue("micUID", q(uid)); }

void RememberedChoices::saveChannels(const std::string& micUID, const std::set<int>& channels) {
  // Starts from an empty map when the store gives none, and replaces only this microphone's list.
  auto stored = store_.integerListMap("micChannelsByDevice").value_or(
      std::map<QString, std::vector<int64_t>>());
  stored[q(micUID)] = std::vector<int64_t>(channels.begin(), channels.end());  // a set is ascending
  QJsonObject object;
  for (const auto& [uid, list] : stored) {
    QJsonArray array;
    for (int64_t channel : list) array.append(static_cast<qint64>(channel));
    object.insert(uid, array);
  }
  store_.setValue("micChannelsByDevice", object);
}

void RememberedChoices::saveCameraSound(const std::string& cameraID, const std::string& uid) {
  auto stored = store_.textMap("cameraSoundByCamera").value_or(std::map<QString, QString>());
  // Cameras that share a remembered name share this entry, so the choice survives a camera coming
  // back under a new id.
  stored[q(cameraKey(cameraID))] = q(uid);
  store_.setValue("cameraSoundByCamera", toObject(stored));
}

void RememberedChoices::saveSync(const std::string& key, double delayMs) {
  // Returns before anything is touched, so an earlier delay under this key stays.
  if (!std::isfinite(delayMs)) return;
  auto stored = store_.doubleMap("soundSyncBySetup").value_or(std::map<QString, double>());
  stored[q(key)] = delayMs;
  store_.setValue("soundSyncBySetup", toObject(stored));
}

std::map<QString, QString> RememberedChoices::rememberCameraNames(
    const std::vector<std::pair<std::string, std::string>>& idsAndNames) {
  auto known = store_.textMap("cameraNames").value_or(std::map<QString, QString>());
  // A newer name replaces the older one for the same id; cameras not seen now keep theirs.
  for (const auto& [id, name] : idsAndNames) known[q(id)] = q(name);
  store_.setValue("cameraNames", toObject(known));
  return known;
}

// --- Lookups ---

std::optional<std::string> RememberedChoices::cameraName(const std::string& id) const {
  if (auto names = store_.textMap("cameraNames")) {
    auto it = names->find(q(id));
    if (it != names->end()) return it->second.toStdString();
  }
  return std::nullopt;
}

// The result changes from the id to the name once the camera's name is stored, so a key should be
// asked for when needed and not kept.
std::string RememberedChoices::cameraKey(const std::string& id) const {
  return cameraName(id).value_or(id);
}

std::string RememberedChoices::cameraSound(const std::string& id) const {
  const auto stored = store_.textMap("cameraSoundByCamera");
  if (!stored) return "";
  // The name goes first, then the id, under which a choice was saved if the name was not known
  // yet.
  for (const std::string& key : {cameraKey(id), id}) {
    auto it = stored->find(q(key));
    if (it != stored->end()) return it->second.toStdString();
  }
  return "";
}

double RememberedChoices::pictureDelay(const std::string& id, const std::string& name) const {
  if (const auto stored = store_.doubleMap("pictureDelayByCamera")) {
    for (const std::string& key : {cameraKey(id), id}) {
      auto it = stored->find(q(key));
      // A remembered delay wins over the guess by name below, even when it is 0.
      if (it != stored->end()) return it->second;
    }
  }
  // Lower case matches the word list, which is searched as parts of the name. A camera without any
  // known name is judged by its id.
  const QString n = q(name.empty() ? cameraKey(id) : name).toLower();
  // Action cameras and virtual cameras deliver their picture late.
  for (const char* word : {"osmo", "pocket", "dji", "gopro", "insta360", "obs"})
    if (n.contains(QLatin1String(word))) return 150;
  return 0;
}

std::set<int> RememberedChoices::channels(const std::string& micUID,
                                          std::optional<size_t> limit) const {
  // Channel 0 stands in when nothing is stored for this microphone.
  std::vector<int64_t> saved{0};
  if (const auto stored = store_.integerListMap("micChannelsByDevice")) {
    auto it = stored->find(q(micUID));
    if (it != stored->end()) saved = it->second;
  }
  std::set<int> channels;
  for (int64_t channel : saved) {
    // A channel number below 0 names no channel (only a hand-edited file holds one).
    if (channel < 0 || (limit && static_cast<size_t>(channel) >= *limit)) continue;
    channels.insert(static_cast<int>(channel));
  }
  // The result is never empty. Saved channels {0, 2, 5} with limit 4 give {0, 2}; {2, 3} with
  // limit 2 leave nothing and give {0}.
  if (channels.empty()) return {0};
  return channels;
}

std::string RememberedChoices::syncKey(const std::string& cameraID,
                                       const std::optional<std::string>& voiceUID) const {
  // A camera with no known name and id "cam1", without a voice, gives "cam1|no microphone".
  return cameraKey(cameraID) + "|" + voiceUID.value_or("no microphone");
}

double RememberedChoices::syncedPictureDelay(const std::string& cameraID,
                                             const std::optional<std::string>& cameraName,
                                             const std::optional<std::string>& voiceUID,
                                             const std::optional<std::string>& camerasOwnMicUID) const {
  const auto stored = store_.doubleMap("soundSyncBySetup");
  const QString key = q(syncKey(cameraID, voiceUID));
  if (stored && stored->count(key)) return stored->at(key);
  // voiceUID is tested first because two absent optionals compare equal; without it, no voice and
  // no own microphone would count as a match.
  if (voiceUID && cameraName && camerasOwnMicUID == voiceUID) return 0;  // the camera's own voice
  return pictureDelay(cameraID, cameraName.value_or(""));
}

}  // namespace orbelline
