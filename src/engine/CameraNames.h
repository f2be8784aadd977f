#pragma once
// Finding a camera by the name a user typed (the tools' and the self-test's --camera NAME): the
// name matches when it occurs in the camera's name, ignoring case.
#include <memory>
#include <string_view>
#include <vector>

#include "core/CameraSource.h"

namespace orbelline {

bool cameraNameMatches(std::string_view cameraName, std::string_view wanted);
// The first camera whose name matches; none when no camera does.
std::shared_ptr<CameraSource> findCameraByName(
    const std::vector<std::shared_ptr<CameraSource>>& cameras, std::string_view wanted);

}  // namespace orbelline
