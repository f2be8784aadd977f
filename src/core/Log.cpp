#include "core/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <system_error>

#include "core/Paths.h"

namespace orbelline {
namespace {

// Guards nothing but the ordering of whole lines between threads of this process; each line is
// also written with one append-mode write(), so lines of other processes do not split it either.
std::mutex logMutex;

void writeAll(int fd, const std::string& bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

std::filesystem::path logFilePath() {
  return Paths::stateFolder() / "Orbelline Live.log";
}

std::string logStampText(long long utcSeconds) {
  const time_t t = static_cast<time_t>(utcSeconds);
  tm parts{};
  gmtime_r(&t, &parts);
  char text[40];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return text;
}

void logLine(const std::string& message) {
  const std::string line = logStampText(static_cast<long long>(time(nullptr))) + " " + message + "\n";
  const std::filesystem::path path = logFilePath();
  std::lock_guard lock(logMutex);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {
    // The state folder does not exist on a fresh account; make it once.
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  if (fd < 0) return;
  writeAll(fd, line);
  ::close(fd);
}

}  // namespace orbelline
