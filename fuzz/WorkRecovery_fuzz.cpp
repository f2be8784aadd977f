// Feeds arbitrary bytes, as a work movie left in the work folder, to the launch-time recovery with
// the real Finalizer: the lock, the mix-down to the Desktop and, when that fails, the move of the
// movie itself. Besides crashes, leaks and hangs, it checks the one promise recovery makes: the
// recording's bytes are never lost. Afterwards either a finished file lies on the Desktop, or the
// work movie itself lies there (unmixed) or still in the work folder, byte for byte up to at most
// an unfinished box at its end, which recovery cuts off (trimUnfinishedBox).
// Seed corpus: fuzz/corpus/work-movie (small real work movies, whole and cut short).
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "app/WorkRecovery.h"
#include "finishing/Finalizer.h"
#include "support/AwaitTask.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The movie as recovery may leave it: the original, or the original cut back at a box boundary.
bool keptIntact(const fs::path& path, const std::vector<uint8_t>& original) {
  if (!fs::exists(path)) return false;
  const std::vector<uint8_t> kept = readAll(path);
  return !kept.empty() && kept.size() <= original.size() &&
         std::equal(kept.begin(), kept.end(), original.begin());
}

fs::path scratchRoot() {
  // The runs write finished files: keep them in memory, not on the disk.
  static const fs::path root = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path made = base / ("orbelline-recovery-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(made);
    // The log goes beside the files, not into the user's state folder.
    ::setenv("XDG_STATE_HOME", (made / "state").c_str(), 1);
    return made;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  using namespace orbelline;
  const fs::path root = scratchRoot();
  const fs::path work = root / "Work";
  const fs::path desktop = root / "Desktop";
  std::error_code ignored;
  fs::remove_all(work, ignored);
  fs::remove_all(desktop, ignored);
  fs::create_directories(work);
  const fs::path movie = work / "Live 2026-01-01 at 10.00.00.mov";
  {
    std::ofstream out(movie, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::vector<uint8_t> original(data, data + size);

  RecoveryServices services;
  services.workFolder = work;
  services.desktop = desktop;
  services.finalize = [](fs::path source, fs::path output) -> QCoro::Task<> {
    co_await Finalizer::run(std::move(source), std::move(output), {});
  };
  (void)test::await(recoverInterruptedRecordings(std::move(services)));

  if (size == 0) return 0;  // an empty work movie holds nothing and is removed
  const fs::path mixed = desktop / "Orbelline Live 2026-01-01 at 10.00.00 (recovered).mp4";
  const fs::path unmixed =
      desktop / "Orbelline Live 2026-01-01 at 10.00.00 (recovered, unmixed).mov";
  const bool kept = keptIntact(movie, original);
  const bool movedUnmixed = keptIntact(unmixed, original);
  const bool finished = fs::exists(mixed) && fs::file_size(mixed) > 0 && !fs::exists(movie);
  if (!kept && !movedUnmixed && !finished) {
    std::fprintf(stderr, "recovery lost the recording: kept %d, unmixed %d, finished %d\n", kept,
                 movedUnmixed, finished);
    std::abort();
  }
  return 0;
}
