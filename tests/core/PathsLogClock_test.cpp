/*
 * Checks the elapsed-time text, the log file and the places and names of recordings. The log and
 * work-folder tests create a ScopedHome before asking for a path, because the paths they expect
 * lie under it. The finished-name test needs only an empty folder, which it fills step by step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>
#include <regex>

#include "BenchEnv.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/Paths.h"

using namespace orbelline;
namespace fs = std::filesystem;

namespace {
// A file that can't be opened gives an empty string, which then fails the caller's pattern.
std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

TEST(FormatClock, Cases) {
  const std::pair<double, const char*> cases[] = {
      {0, "00:00:00"},      {59.9, "00:00:59"},           {3661, "01:01:01"},
      {-5, "00:00:00"},     {std::nan(""), "00:00:00"},   {360000, "100:00:00"},
      {INFINITY, "00:00:00"}, {86399.99, "23:59:59"}};
  // Fractions are cut, not rounded (59.9 gives 59 seconds), and hours may take three digits;
  // negative, NaN and infinite input reads as zero.
  for (auto [seconds, text] : cases) EXPECT_EQ(formatClock(seconds), text) << seconds;
}

TEST(Log, FirstLineCreatesTheFileLaterLinesAppendWithUtcStamp) {
  test::ScopedHome home;
  EXPECT_EQ(logFilePath(), home.path() / "state" / "Orbelline Live" / "Orbelline Live.log");
  logLine("Első sor");
  logLine("két\nsoros");
  const std::string text = readAll(logFilePath());
  // The newline inside the second message is kept, so its last part has no stamp. The pattern must
  // fit the whole file, so a further line would fail.
  const std::regex shape(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 Első sor\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 két\nsoros\n$)");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
  EXPECT_EQ(logStampText(1738332309), "2025-01-31 14:05:09 +0000");
}

TEST(Log, ConcurrentCallersWriteWholeLines) {
  test::ScopedHome home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      // The long tail makes a line torn by another thread easier to catch.
      for (int i = 0; i < 200; ++i) logLine("szál " + std::to_string(t) + " sor " + std::to_string(i) + " " + std::string(300, 'x'));
    });
  for (auto& thread : threads) thread.join();
  std::ifstream in(logFilePath());
  std::string line;
  int lines = 0;
  const std::regex shape(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 szál \d sor \d+ x{300}$)");
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
  }
  // 8 threads times 200 lines; a lost or split line changes the count.
  EXPECT_EQ(lines, 1600);
}

TEST(Paths, XdgPlacesAndNames) {
  test::ScopedHome home;
  EXPECT_EQ(Paths::workFolder(), home.path() / "data" / "Orbelline Live" / "Work");
  EXPECT_TRUE(std::regex_match(Paths::stamp(), std::regex(R"(\d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d)")));
  // The second call must see the changed environment, so the folder can't be remembered from the
  // first.
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(Paths::workFolder(), home.path() / ".local/share/Orbelline Live/Work");
}

TEST(Paths, NewWorkUrlCreatesTheWholeChain) {
  test::ScopedHome home;
  // Nothing may exist yet, or the directory check below would prove nothing.
  ASSERT_FALSE(fs::exists(home.path() / "data"));
  const fs::path url = Paths::newWorkURL();
  EXPECT_TRUE(fs::is_directory(url.parent_path()));
  EXPECT_EQ(url.parent_path(), Paths::workFolder());
  EXPECT_TRUE(std::regex_match(url.filename().string(),
                               std::regex(R"(Live \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.mov)")));
}

TEST(Paths, FinishedNamesAreNumberedAfterTheSuffix) {
  test::TempDir desk;
  const std::string stamp = "2025-01-31 at 14.05.09";
  // A name counts as taken only once its file exists, so each result is created before the next is
  // asked for.
  auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; };
  fs::path first = Paths::firstFreeName(desk.path(), stamp, "mp4", "");
  EXPECT_EQ(first.filename(), "Orbelline Live 2025-01-31 at 14.05.09.mp4");
  touch(first);
  fs::path second = Paths::firstFreeName(desk.path(), stamp, "mp4", "");
  EXPECT_EQ(second.filename(), "Orbelline Live 2025-01-31 at 14.05.09 2.mp4");
  touch(second);
  EXPECT_EQ(Paths::firstFreeName(desk.path(), stamp, "mp4", "").filename(),
            "Orbelline Live 2025-01-31 at 14.05.09 3.mp4");
  touch(desk.path() / "Orbelline Live 2025-01-31 at 14.05.09 (unmixed).mov");
  // Numbering starts at 2, and the number goes behind the suffix, not behind the stamp.
  EXPECT_EQ(Paths::firstFreeName(desk.path(), stamp, "mov", " (unmixed)").filename(),
            "Orbelline Live 2025-01-31 at 14.05.09 (unmixed) 2.mov");
}
