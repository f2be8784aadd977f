#pragma once
// The self-test: command-line options make the application drive itself — choose a camera, a
// picture delay and a camera-sound device, take window pictures, make a timed test recording that
// switches the main picture and the corner on the way, check the panel and the tray item, and quit.
// Every step goes to the log, so that a script can start the program, wait for it to end and read
// the log and the pictures. The options are in app/SelfTestOptions.h; without any, nothing happens.
//
// A namespace without state. Main thread only: the run is one main-thread task, the level logger a
// second one that lives from the start of the test recording to its end.
#include <QCoroTask>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/SelfTestWindows.h"

namespace orbelline {

class LiveState;

namespace SelfTest {

// A pause of the run. The default sleeps on the main thread's event loop; tests pass a faster one.
using Pause = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

// Runs the self-test that `arguments` (the first being the program's own path) ask for, on the
// launched state; returns when it is over, at once without options. Nothing stops it: file errors
// and option values that are not numbers are ignored, and a recording that fails shows in the log.
QCoro::Task<> runIfRequested(LiveState& state, SelfTestWindows& windows,
                             std::vector<std::string> arguments, Pause pause = {});

// Writes the pictures of the qualifying windows as folder/name.png (making the folder first) and
// logs "Ablakkép: <file> · ablakok: <window list>".
void snapshot(SelfTestWindows& windows, const std::filesystem::path& folder,
              const std::string& name);

}  // namespace SelfTest
}  // namespace orbelline
