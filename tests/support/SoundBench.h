#pragma once
// Helpers of the sound tests that run on the bench: a Qt application so that main-thread
// deliveries arrive, waiting on a condition while the event loop runs, the bench's PulseAudio
// modules, and a tone detector.
#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchEnv.h"

namespace orbelline::test {

inline void ensureApplication() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "sound_e2e";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

// Runs the main event loop until done() holds or timeoutMs pass; true when done() holds.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The output of a shell command run with the bench environment.
inline std::string shellOutput(const std::string& command) {
  TempDir dir;
  const auto file = dir.path() / "out";
  runShell(command + " > '" + file.string() + "' 2>&1");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct PulseModule {
  std::string index;
  std::string name;
  std::string arguments;
};

// The loaded module whose arguments contain `needle` ("source_name=bench_mic2").
inline std::optional<PulseModule> findModule(const std::string& needle) {
  std::istringstream lines(shellOutput("pactl list short modules"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(needle) == std::string::npos) continue;
    PulseModule module;
    std::istringstream fields(line);
    std::getline(fields, module.index, '\t');
    std::getline(fields, module.name, '\t');
    std::getline(fields, module.arguments, '\t');
    return module;
  }
  return std::nullopt;
}

inline std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline bool loadModule(const PulseModule& module) {
  return runShell("pactl load-module " + module.name + " " + shellQuoted(module.arguments) +
                  " >/dev/null") == 0;
}

// Plays a sound in the background; the command runs detached from the test.
inline void playInBackground(const std::string& arguments) {
  runShell("bash " + (scriptsDir() / "bench-play.sh").string() + " " + arguments +
           " >/dev/null 2>&1 &");
}

// Power of one frequency in samples (Goertzel), normalised so that a sine of amplitude a gives
// about a² / 4 whatever the length.
inline double tonePower(const std::vector<float>& samples, double frequencyHz, double rateHz) {
  const double w = 2.0 * M_PI * frequencyHz / rateHz;
  const double coefficient = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  const double n = static_cast<double>(samples.size());
  return n > 0 ? power / (n * n) : 0.0;
}

}  // namespace orbelline::test
