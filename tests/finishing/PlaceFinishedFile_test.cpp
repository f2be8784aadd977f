// Placing the built file at its name: a rename on one file system; across file systems (the work
// folder and the Desktop on different disks) a copy under a hidden name that gets the final name
// only when complete, with the built file removed after. Uses /dev/shm (tmpfs) against the
// temporary folder; skipped where both are one file system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/Errors.h"
#include "finishing/FinalizerBuild.h"
#include "support/AwaitTask.h"

namespace orbelline {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

struct Folders {
  fs::path building;  // where the file is built (the work folder)
  fs::path desktop;
  Folders() {
    char work[] = "/dev/shm/orbelline-place-XXXXXX";
    char place[] = "/tmp/orbelline-place-XXXXXX";
    if (::mkdtemp(work)) building = work;
    if (::mkdtemp(place)) desktop = place;
  }
  ~Folders() {
    std::error_code ignored;
    fs::remove_all(building, ignored);
    fs::remove_all(desktop, ignored);
  }
  bool twoFileSystems() const {
    struct stat a {}, b {};
    return !building.empty() && !desktop.empty() && ::stat(building.c_str(), &a) == 0 &&
           ::stat(desktop.c_str(), &b) == 0 && a.st_dev != b.st_dev;
  }
};

TEST(PlaceFinishedFileTest, AcrossFileSystemsTheCopyTakesTheNameWhenCompleteAndTheBuiltFileGoes) {
  Folders folders;
  if (!folders.twoFileSystems()) GTEST_SKIP() << "/dev/shm and /tmp are one file system here";
  const std::string data(3 * 1024 * 1024 + 17, 'm');
  const fs::path built = folders.building / "movie.finishing.mp4";
  const fs::path output = folders.desktop / "Orbelline Live 2026-12-18 at 05.00.00.mp4";
  write(built, data);
  write(output, "an older file of that name");

  test::await(Finalizer::placeFinishedFile(built, output));

  EXPECT_EQ(contents(output), data);
  EXPECT_FALSE(fs::exists(built));
  EXPECT_EQ(std::distance(fs::directory_iterator(folders.desktop), fs::directory_iterator()), 1)
      << "no hidden part file is left beside it";
}

// The copy cannot take the name (a folder of that name is in the way): the error is reported,
// the hidden copy removed, and the built file stays for the fallback.
TEST(PlaceFinishedFileTest, ACopyThatCannotTakeItsNameLeavesTheBuiltFileAndNoPartFile) {
  Folders folders;
  if (!folders.twoFileSystems()) GTEST_SKIP() << "/dev/shm and /tmp are one file system here";
  const fs::path built = folders.building / "movie.finishing.mp4";
  write(built, "the finished movie");
  const fs::path output = folders.desktop / "movie.mp4";
  fs::create_directories(output / "in the way");

  EXPECT_THROW(test::await(Finalizer::placeFinishedFile(built, output)), PlatformError);

  EXPECT_EQ(contents(built), "the finished movie");
  EXPECT_EQ(std::distance(fs::directory_iterator(folders.desktop), fs::directory_iterator()), 1)
      << "only the folder that was in the way";
}

}  // namespace
}  // namespace orbelline
