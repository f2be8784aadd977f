#pragma once
// Making a live engine, as a seam: the application builds every engine through a factory, so that
// its tests can build engines on fake services (a fake screen, no system sound, a clock they
// drive) or count the engines made.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/ScreenSource.h"
#include "core/CameraSource.h"
#include "engine/LiveEngine.h"

namespace orbelline {

// What LiveEngine's constructor takes.
struct EngineRequest {
  DisplayInfo display;
  std::vector<int64_t> excludedProcessIds;
  int outputHeight = 1080;
  int fps = 30;
  std::shared_ptr<CameraSource> camera;  // none = no camera
};

// Makes an engine that has not started. Throws what LiveEngine's constructor throws.
using EngineFactory = std::function<std::shared_ptr<LiveEngine>(const EngineRequest&)>;

// A factory of engines on the given services.
EngineFactory engineFactory(EngineServices services);

}  // namespace orbelline
