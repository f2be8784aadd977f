/*
 * Matches a camera to a microphone by words: the camera's name is cut into lower-case keys, and
 * each device's lower-cased name is searched for them. Devices form the outer loop, so their order
 * decides before the order of the words.
 */
#include "core/InputDevices.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <array>

namespace orbelline {

namespace {

// Compared with words already lower-cased, so an entry with a capital would never match.
const std::array<const char*, 13> kStopWords = {
    "camera", "kamera", "kamerája", "webcam", "video", "videó", "hd",
    "usb",    "pro",    "4k",       "the",    "virtual", "studio"};

}  // namespace

std::vector<std::string> cameraNameKeys(const std::string& cameraName) {
  const QString lowered = QString::fromStdString(cameraName).toLower();
  std::vector<std::string> keys;
  std::u32string word;
  auto finishWord = [&] {
    // Counted in code points, not UTF-8 bytes, as word is UTF-32.
    if (word.size() >= 3) {
      const std::string text = QString::fromStdU32String(word).toStdString();
      if (std::find(kStopWords.begin(), kStopWords.end(), text) == kStopWords.end())
        keys.push_back(text);
    }
    word.clear();
  };
  for (char32_t c : lowered.toStdU32String()) {
    if (QChar::isLetterOrNumber(c)) word.push_back(c);
    else finishWord();
  }
  // The last word has no separator after it: without this call "Desk Brio" would lose "brio".
  finishWord();
  return keys;
}

std::optional<AudioInputDevice> cameraMicrophone(const std::string& cameraName,
                                                 const std::vector<AudioInputDevice>& devices) {
  const std::vector<std::string> keys = cameraNameKeys(cameraName);
  if (keys.empty()) return std::nullopt;
  for (const AudioInputDevice& device : devices) {
    const QString name = QString::fromStdString(device.name).toLower();
    for (const std::string& key : keys)
      if (name.contains(QString::fromStdString(key))) return device;
  }
  return std::nullopt;
}

}  // namespace orbelline
