#include "app/WorkRecovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <vector>

#include "app/WorkMovieLock.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "finishing/Finalizer.h"

namespace orbelline {
namespace {

namespace fs = std::filesystem;

// The stamp in a work movie's name ("Live <stamp>.mov"); for another name the stamp of the time
// the file was last written (a recording's last write is when it was interrupted).
std::string stampOf(const fs::path& movie) {
  const std::string stem = movie.stem().string();
  const std::string prefix = "Live ";
  if (stem.size() > prefix.size() && stem.compare(0, prefix.size(), prefix) == 0) {
    return stem.substr(prefix.size());
  }
  std::error_code error;
  const auto written = fs::last_write_time(movie, error);
  if (error) return Paths::stamp();
  const auto systemTime = std::chrono::file_clock::to_sys(written);
  return Paths::stampFor(
      std::chrono::duration_cast<std::chrono::seconds>(systemTime.time_since_epoch()).count());
}

// Brings a file's data (or a folder's entries) to the disk, so that removing the work movie
// afterwards cannot leave neither file after a power cut.
void syncToDisk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Moves source to target (a free name); across file systems by copying first. The source is
// removed only once target is complete. Throws std::filesystem::filesystem_error.
void moveFile(const fs::path& source, const fs::path& target) {
  std::error_code renameError;
  fs::rename(source, target, renameError);
  if (!renameError) {
    syncToDisk(target.parent_path());
    return;
  }
  if (renameError != std::errc::cross_device_link) {
    throw fs::filesystem_error("rename", source, target, renameError);
  }
  try {
    fs::copy_file(source, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(target, ignored);
    throw;
  }
  syncToDisk(target);
  syncToDisk(target.parent_path());
  fs::remove(source);
}

std::vector<fs::path> filesEndingIn(const fs::path& folder, const std::string& ending) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(error) && name.size() > ending.size() &&
        name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());  // stamps sort by time
  return files;
}

// Markers of kept movies that were removed by hand since.
void removeStaleKeptMarkers(const fs::path& workFolder) {
  for (const fs::path& marker : filesEndingIn(workFolder, ".mov.kept")) {
    fs::path movie = marker;
    movie.replace_extension();
    std::error_code error;
    if (!fs::exists(movie, error) && !error) fs::remove(marker, error);
  }
}

// Lock files whose recording ended without removing them (a crash before its movie appeared).
void removeStaleLocks(const fs::path& workFolder) {
  for (const fs::path& lockFile : filesEndingIn(workFolder, ".mov.lock")) {
    fs::path movie = lockFile;
    movie.replace_extension();
    std::error_code error;
    if (fs::exists(movie, error)) continue;
    try {
      // Taking the lock and letting it go removes the file, unless a recording holds it.
      WorkMovieLock::acquire(QString::fromStdString(movie.string()));
    } catch (const std::exception&) {
    }
  }
}

// Finished files a following run was building when the program ended (Finalizer::buildingPathFor):
// never offered, since they are unfinished. One whose work movie is still there is replaced when
// that movie is recovered; one whose recording still runs (its movie locked) is left alone.
void removeStaleBuildingFiles(const fs::path& workFolder) {
  const std::string ending = ".mov.finishing.mp4";
  for (const fs::path& building : filesEndingIn(workFolder, ending)) {
    const std::string name = building.filename().string();
    const fs::path movie = workFolder / name.substr(0, name.size() - ending.size() + 4);
    std::error_code error;
    if (fs::exists(movie, error)) continue;
    try {
      if (!WorkMovieLock::acquire(QString::fromStdString(movie.string()))) continue;
    } catch (const std::exception&) {
      continue;
    }
    fs::remove(building, error);
    logLine("Félkész keverés törölve: " + name);
  }
}

}  // namespace

fs::path keptMarkerFor(const fs::path& workMovie) {
  fs::path marker = workMovie;
  marker += ".kept";
  return marker;
}

bool markWorkMovieKept(const fs::path& workMovie) {
  const fs::path marker = keptMarkerFor(workMovie);
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    logLine("Megtartott munkafájl jelölése nem sikerült (" + std::generic_category().message(errno) +
            "): " + workMovie.filename().string());
    return false;
  }
  ::close(fd);
  syncToDisk(workMovie.parent_path());
  return true;
}

QCoro::Task<std::optional<QString>> recoverInterruptedRecordings() {
  RecoveryServices services;
  services.workFolder = Paths::workFolder();
  services.desktop = Paths::desktop();
  services.finalize = [](fs::path source, fs::path output) -> QCoro::Task<> {
    co_await Finalizer::run(std::move(source), std::move(output), {});
  };
  co_return co_await recoverInterruptedRecordings(std::move(services));
}

QCoro::Task<std::optional<QString>> recoverInterruptedRecordings(RecoveryServices services) {
  std::optional<QString> lastRecovered;
  std::error_code error;
  if (!fs::is_directory(services.workFolder, error)) co_return lastRecovered;

  for (const fs::path& movie : filesEndingIn(services.workFolder, ".mov")) {
    const std::string name = movie.filename().string();
    if (fs::exists(keptMarkerFor(movie), error)) {
      logLine("Megtartott munkafájl (--keepwork), kihagyva: " + name);
      continue;
    }
    std::unique_ptr<WorkMovieLock> lock;
    try {
      lock = WorkMovieLock::acquire(QString::fromStdString(movie.string()));
    } catch (const std::exception& e) {
      logLine("Munkafájl nem zárolható (" + std::string(e.what()) + "), kihagyva: " + name);
      continue;
    }
    if (!lock) {
      logLine("Munkafájl egy futó felvételé, kihagyva: " + name);
      continue;
    }
    if (fs::file_size(movie, error) == 0 && !error) {
      fs::remove(movie, error);
      logLine("Üres munkafájl törölve: " + name);
      continue;
    }

    logLine("Félbemaradt felvétel: " + name);
    fs::create_directories(services.desktop, error);
    const std::string stamp = stampOf(movie);
    const fs::path output = Paths::firstFreeName(services.desktop, stamp, "mp4", " (recovered)");
    std::string mixError;
    try {
      co_await services.finalize(movie, output);
    } catch (const std::exception& e) {
      mixError = e.what();
    } catch (...) {
      mixError = "unknown error";
    }

    if (mixError.empty() && !fs::is_regular_file(output, error)) {
      mixError = "the finished file is missing";
    }
    if (mixError.empty()) {
      syncToDisk(output);
      syncToDisk(output.parent_path());
      fs::remove(movie, error);
      if (error) {
        logLine("Munkafájl nem törölhető (" + error.message() + "): " + name);
      }
      logLine("Helyreállított fájl: " + output.string());
      lastRecovered = QString::fromStdString(output.string());
      continue;
    }

    fs::remove(output, error);
    const fs::path fallback =
        Paths::firstFreeName(services.desktop, stamp, "mov", " (recovered, unmixed)");
    logLine("Helyreállítás keverése nem sikerült (" + mixError + "): " + name);
    try {
      moveFile(movie, fallback);
      logLine("Helyreállított fájl keveretlenül: " + fallback.string());
    } catch (const std::exception& e) {
      logLine("Munkafájl nem helyezhető át (" + std::string(e.what()) +
              "), a munkamappában marad: " + name);
    }
  }
  removeStaleBuildingFiles(services.workFolder);
  removeStaleLocks(services.workFolder);
  removeStaleKeptMarkers(services.workFolder);
  co_return lastRecovered;
}

}  // namespace orbelline
