/*
 * Looks up a camera by a case-insensitive substring of its name, skipping null entries and taking
 * the first hit in list order.
 */
#include "engine/CameraNames.h"

#include <algorithm>
#include <cctype>

namespace orbelline {

bool cameraNameMatches(std::string_view cameraName, std::string_view wanted) {
  auto lower = [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); };
  auto found = std::search(cameraName.begin(), cameraName.end(), wanted.begin(), wanted.end(),
                           [&](char a, char b) { return lower(a) == lower(b); });
  // When both texts are empty, search returns end, so the second test is what lets them match.
  return found != cameraName.end() || wanted.empty();
}

std::shared_ptr<CameraSource> findCameraByName(
    const std::vector<std::shared_ptr<CameraSource>>& cameras, std::string_view wanted) {
  for (const auto& camera : cameras) {
    if (camera && cameraNameMatches(camera->name(), wanted)) return camera;
  }
  return nullptr;
}

}  // namespace orbelline
