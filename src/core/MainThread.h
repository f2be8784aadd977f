#pragma once
// The main thread is the Qt GUI thread. Every callback that an engine or a capture delivers to the
// application goes through runOnMain.
#include <functional>

namespace orbelline {

// Queues fn to run on the main thread's event loop. Without a Qt application object (plain
// command-line use before one exists) fn runs at once on the calling thread.
void runOnMain(std::function<void()> fn);
bool isMainThread();

}  // namespace orbelline
