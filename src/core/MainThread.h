#pragma once
// The main thread is the Qt GUI thread. Every callback that an engine or a capture delivers to the
// application goes through runOnMain.
#include <functional>

namespace orbelline {

// Queues fn to run on the main thread's event loop. Without a Qt application object (plain
// command-line use before one exists, tests) fn runs at once on the calling thread, holding the
// lock that stands in for the main thread: two pieces of main-thread work never overlap, so the
// coroutines they resume are never touched by two threads at once (the lock: core/MainStandIn.h).
void runOnMain(std::function<void()> fn);
bool isMainThread();

}  // namespace orbelline
