/*
 * Sets up a test process mainly through its environment variables, which commands started by
 * runShell inherit. Bench values come from a file and can be read only after loadBenchEnvironment
 * has run; ScopedHome redirects the home folders and later restores them. These changes affect the
 * whole process, not one thread.
 */
#include "BenchEnv.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace orbelline::test {
namespace fs = std::filesystem;
namespace {
// The order ties each name to its slot in saved_ and had_, whose size must match.
const char* const homeVariables[5] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME",
                                      "XDG_DESKTOP_DIR"};

// The variable, or the build's own default when it is not set.
const char* variableOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // An empty variable counts as not set.
  return value && *value ? value : fallback;
}
}

bool loadBenchEnvironment() {
  const char* dir = variableOr("ORBELLINE_BENCH_DIR", ORBELLINE_DEFAULT_BENCH_DIR);
  if (!dir || !*dir) return false;
  // The final 0 keeps a value the caller has already set; entries from the file below replace
  // existing ones.
  setenv("ORBELLINE_BENCH_DIR", dir, 0);
  setenv("ORBELLINE_SOURCE_DIR", ORBELLINE_DEFAULT_SOURCE_DIR, 0);
  setenv("ORBELLINE_BINARY_DIR", ORBELLINE_DEFAULT_BINARY_DIR, 0);
  std::ifstream file(fs::path(dir) / "env");
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    // Only the first '=' splits, so A=b=c sets A to b=c.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
  return true;
}

std::string benchValue(const std::string& key) {
  const char* value = std::getenv(key.c_str());
  return value ? value : "";
}

int runShell(const std::string& command) {
  const int status = std::system(command.c_str());
  // A command ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path scriptsDir() {
  return fs::path(variableOr("ORBELLINE_SOURCE_DIR", ORBELLINE_DEFAULT_SOURCE_DIR)) / "scripts";
}

fs::path binaryDir() {
  return fs::path(variableOr("ORBELLINE_BINARY_DIR", ORBELLINE_DEFAULT_BINARY_DIR));
}

QCoreApplication& application() {
  // A widget test makes its own QApplication first; that one serves everyone.
  if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;
  // Qt keeps references to argc and argv, so they must live as long as the application.
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "orbelline-test-XXXXXX").string();
  // mkdtemp writes the final name into the pattern itself.
  if (!mkdtemp(pattern.data())) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

ScopedHome::ScopedHome() {
  for (int i = 0; i < 5; ++i) {
    const char* value = std::getenv(homeVariables[i]);
    had_[i] = value != nullptr;
    if (value) saved_[i] = value;
  }
  setenv("HOME", dir_.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir_.path() / "state").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
  setenv("XDG_DESKTOP_DIR", (dir_.path() / "Desktop").c_str(), 1);
}

// Runs before dir_ is destroyed, so the variables no longer name the folder when it is removed.
ScopedHome::~ScopedHome() {
  for (int i = 0; i < 5; ++i) {
    if (had_[i]) {
      setenv(homeVariables[i], saved_[i].c_str(), 1);
    } else {
      unsetenv(homeVariables[i]);
    }
  }
}

}  // namespace orbelline::test
