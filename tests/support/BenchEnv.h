#pragma once
// Test helpers for runs against the bench (see scripts/testbench.sh).
#include <QCoreApplication>

#include <filesystem>
#include <string>

namespace orbelline::test {

// Reads $ORBELLINE_BENCH_DIR/env and sets its variables in this process (DISPLAY, PULSE_SERVER,
// the bench's device names). False when there is no bench.
bool loadBenchEnvironment();
// A bench variable, e.g. benchValue("ORBELLINE_BENCH_MIC2"); empty when unknown.
std::string benchValue(const std::string& key);
// Runs a shell command with the bench environment; returns its exit status.
int runShell(const std::string& command);
// The source tree's scripts folder.
std::filesystem::path scriptsDir();
// The build tree (where the developer tools are).
std::filesystem::path binaryDir();

// The process's Qt application object, made on first use, for tests that need an event loop.
QCoreApplication& application();

// A fresh folder below /tmp, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points HOME and the XDG folders at a temporary folder for the life of the object, so tests never
// write into the real user's folders.
class ScopedHome {
 public:
  ScopedHome();
  ~ScopedHome();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string saved_[5];
  bool had_[5] = {};
};

}  // namespace orbelline::test
