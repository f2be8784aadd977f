#pragma once
// The computer's V4L2 cameras as CameraDevices: the list and opening from CameraCapture, the
// hot-plug word from udev (CameraHotplugMonitor).
//
// Threads: as CameraDevices, the main thread.
#include <memory>

#include "core/CameraDevices.h"

namespace orbelline {

std::shared_ptr<CameraDevices> makeV4l2CameraDevices();

}  // namespace orbelline
