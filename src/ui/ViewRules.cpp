/*
 * Turns camera, sound and saving values into texts, numbers and yes-or-no answers for the views.
 * The functions share no state and need no order of calls. Where one returns early, the order of
 * its tests decides which case wins.
 */
#include "ui/ViewRules.h"

#include <algorithm>
#include <cmath>

namespace orbelline::ui {

// Camera at 29.97, recording at 25: the nearest rate is 30, neither divides the other (remainders
// 25 and 5) and 30 is within 1.5, so 30 is proposed. At 28 the gap is 2 and nothing is.
std::optional<int> suggestedFPS(bool cameraChosen, double cameraFPS, int fps) {
  if (!cameraChosen || !(cameraFPS > 0)) return std::nullopt;
  const double e = cameraFPS;
  const int n = std::abs(25 - e) > std::abs(30 - e) ? 30 : 25;
  const int m = std::abs(n - e) > std::abs(60 - e) ? 60 : n;
  if (std::fmod(static_cast<double>(fps), m) == 0) return std::nullopt;
  if (fps != 0 && std::fmod(static_cast<double>(m), fps) == 0) return std::nullopt;
  if (std::abs(m - e) <= 1.5) return m;
  return std::nullopt;
}

QString frameRateHintText(const QString& cameraName, double cameraFPS, int suggested) {
  const long long sent = static_cast<long long>(cameraFPS);
  return cameraName + " sends " + QString::number(sent) + " fps – for smooth movement record at " +
         QString::number(suggested) + " fps too.";
}

std::optional<QString> cameraProblem(bool cameraChosen, bool cameraConnected, bool cameraReceiving,
                                     const QString& cameraName) {
  if (!cameraChosen) return std::nullopt;
  if (cameraConnected) {
    if (cameraReceiving) return std::nullopt;
    return "No picture from " + cameraName + " – is it in webcam mode?";
  }
  return cameraName + " is not connected";
}

QString soundSyncText(double pictureDelayMs) {
  if (pictureDelayMs == 0) return "0 ms";
  // A fraction such as -0.4 truncates to zero and reads "+0 ms", as the plain "0 ms" is kept for
  // exactly 0.
  const double whole = std::trunc(pictureDelayMs);
  // The slider spans ±500; anything a command line set outside an int's range is shown clamped.
  const int value = static_cast<int>(std::clamp(std::isnan(whole) ? 0.0 : whole, -2e9, 2e9));
  return QString::asprintf("%+d ms", value);
}

QString cameraSoundDetail(const CameraSoundFacts& facts) {
  // The order matters: "none" wins over a device that is still given, and a shared microphone is
  // reported before its Bluetooth quality.
  if (facts.cameraSoundUID == "none") return "Picture only – no sound from it";
  if (facts.cameraSoundIsMic) return "Same device as the microphone";
  if (facts.cameraSoundDevice) {
    if (facts.cameraSoundDevice->isBluetooth) return bluetoothWarning;
    return QString::fromStdString(facts.cameraSoundDevice->name);
  }
  if (facts.cameraChosen) return "This camera has no sound";
  return "No camera chosen";
}

bool cameraSoundWarning(const CameraSoundFacts& facts) {
  return facts.cameraSoundDevice && facts.cameraSoundDevice->isBluetooth &&
         facts.cameraSoundUID != "none";
}

float levelFill(const std::vector<float>& levels, size_t index) {
  const float level = index < levels.size() ? levels[index] : 0.0f;
  // The floor keeps log10 away from zero: silence becomes -100 dB and ends as fill 0. A level of
  // 0.1 is -20 dB, so (-20 + 60) / 60 fills two thirds.
  const float decibels = 20.0f * std::log10(std::max(level, 0.00001f));
  const float fill = (decibels + 60.0f) / 60.0f;
  if (!(fill > 0.0f)) return 0.0f;  // also a not-a-number level
  return std::min(fill, 1.0f);
}

bool limitLightOn(bool live, const std::vector<float>& levels) {
  return live && levels.size() >= 3 && levels[2] < 0.97f;
}

QString savePercentText(double saveProgress) {
  const double percent = std::clamp(saveProgress * 100, 0.0, 100.0);
  return QString::number(static_cast<int>(percent)) + "%";
}

std::set<int> channelsAfterToggle(const std::set<int>& channels, int channel, bool ticked) {
  std::set<int> result = channels;
  if (ticked) {
    result.insert(channel);
  } else if (result.size() > 1) {
    // Clearing 1 in {1, 2} leaves {2}; clearing 2 after that fails the size test and {2} stays.
    result.erase(channel);
  }
  return result;
}

}  // namespace orbelline::ui
