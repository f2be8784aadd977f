/*
 * Keeps one set of services inside a callable that builds a new LiveEngine from each request it
 * gets.
 */
#include "engine/EngineFactory.h"

namespace orbelline {

EngineFactory engineFactory(EngineServices services) {
  return [services = std::move(services)](const EngineRequest& request) {
    return std::make_shared<LiveEngine>(request.display, request.excludedProcessIds,
                                        request.outputHeight, request.fps, request.camera, services);
  };
}

}  // namespace orbelline
