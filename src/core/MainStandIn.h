#pragma once
// The lock that stands in for the main thread while no Qt application exists: runOnMain runs its
// work at once on the calling thread, holding it (core/MainThread.h).
#include <mutex>

namespace orbelline {

// Recursive: main-thread work may run more main-thread work. Code that touches main-thread tasks
// from another thread in that state holds it, e.g. a test that waits for a task on its own thread.
[[nodiscard]] std::unique_lock<std::recursive_mutex> holdMainStandIn();

}  // namespace orbelline
