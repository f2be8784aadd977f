// Moving a complete finished file from where it was built to its place (FinalizerBuild.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/Errors.h"
#include "core/SerialQueue.h"
#include "core/Tasks.h"
#include "finishing/FinalizerBuild.h"

namespace orbelline::Finalizer {
namespace {

namespace fs = std::filesystem;

PlatformError reasonFor(int error) { return PlatformError(std::generic_category().message(error)); }

// Brings a file's data, or a folder's entries, to the disk.
void syncToDisk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void place(const fs::path& building, const fs::path& output) {
  if (::rename(building.c_str(), output.c_str()) == 0) {
    syncToDisk(output.parent_path());
    return;
  }
  const int renameError = errno;
  if (renameError != EXDEV) throw reasonFor(renameError);
  // Another file system: the copy gets its final name only once all of it is on the disk.
  const fs::path hidden = output.parent_path() / ("." + output.filename().string() + ".part");
  std::error_code error;
  fs::copy_file(building, hidden, fs::copy_options::overwrite_existing, error);
  if (!error) {
    syncToDisk(hidden);
    if (::rename(hidden.c_str(), output.c_str()) != 0) error.assign(errno, std::generic_category());
  }
  if (error) {
    std::error_code ignored;
    fs::remove(hidden, ignored);
    throw PlatformError(error.message());
  }
  syncToDisk(output.parent_path());
  ::unlink(building.c_str());
}

}  // namespace

QCoro::Task<> placeFinishedFile(fs::path building, fs::path output) {
  auto queue = SerialQueue::make("orbellinelive.final.place");
  // Plain pointers: a temporary with a destructor inside a co_await expression is not safe with
  // this compiler's coroutines.
  const fs::path* from = &building;
  const fs::path* to = &output;
  co_await onQueue(queue, [from, to] { place(*from, *to); });
}

}  // namespace orbelline::Finalizer
