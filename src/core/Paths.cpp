/*
 * Builds folder and file paths from the environment and the current time. The XDG folders and the
 * Desktop fall back to places below home, and home itself falls back to the root. Only newWorkURL
 * creates anything, and just the folder; the other functions return paths without making them.
 */
#include "core/Paths.h"

#include <QStandardPaths>
#include <QString>

#include <cstdlib>
#include <ctime>
#include <system_error>

#include "core/Errors.h"

namespace orbelline::Paths {
namespace fs = std::filesystem;
namespace {

fs::path xdgFolder(const char* variable, const char* fallbackBelowHome) {
  const char* value = std::getenv(variable);
  // The XDG rules ignore relative paths.
  if (value && *value && value[0] == '/') return fs::path(value);
  // Reached when the variable is unset, empty or relative, so a folder never depends on the
  // current directory through an XDG variable.
  return home() / fallbackBelowHome;
}

}  // namespace

fs::path home() {
  const char* value = std::getenv("HOME");
  if (value && *value) return fs::path(value);
  return fs::path("/");
}

fs::path workFolder() { return xdgFolder("XDG_DATA_HOME", ".local/share") / "Orbelline Live" / "Work"; }
fs::path stateFolder() { return xdgFolder("XDG_STATE_HOME", ".local/state") / "Orbelline Live"; }
fs::path configFolder() { return xdgFolder("XDG_CONFIG_HOME", ".config") / "Orbelline Live"; }

fs::path desktop() {
  const QString location = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (!location.isEmpty()) return fs::path(location.toStdString());
  return home() / "Desktop";
}

std::string stampFor(long long utcSeconds) {
  const time_t t = static_cast<time_t>(utcSeconds);
  tm parts{};
  localtime_r(&t, &parts);
  char text[40];
  strftime(text, sizeof text, "%Y-%m-%d at %H.%M.%S", &parts);
  return text;
}

std::string stamp() { return stampFor(static_cast<long long>(time(nullptr))); }

fs::path newWorkURL() {
  const fs::path folder = workFolder();
  std::error_code error;
  // A folder that already exists is not an error here, so error is set only when the chain could
  // not be made.
  fs::create_directories(folder, error);
  if (error) throw PlatformError("Could not create the folder " + folder.string() + ": " + error.message());
  return folder / ("Live " + stamp() + ".mov");
}

fs::path firstFreeName(const fs::path& folder, const std::string& stampText, const std::string& ext,
                       const std::string& suffix) {
  const std::string base = "Orbelline Live " + stampText + suffix;
  fs::path candidate = folder / (base + "." + ext);
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link also counts as taken. The plain name
  // is tried first: when it and "... 2" exist, the result is "... 3". A name whose status cannot
  // be read counts as free, which ends the loop.
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ignored)); ++n)
    candidate = folder / (base + " " + std::to_string(n) + "." + ext);
  return candidate;
}

fs::path finishedURL(const std::string& ext, const std::string& suffix) {
  return firstFreeName(desktop(), stamp(), ext, suffix);
}

}  // namespace orbelline::Paths
