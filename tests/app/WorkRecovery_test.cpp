// Recovery of interrupted recordings with a fake mix-down: where each work movie ends up for each
// outcome, what is left alone, and what is logged.
#include "app/WorkRecovery.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "BenchEnv.h"
#include "app/WorkMovieLock.h"
#include "core/Errors.h"
#include "core/Log.h"

namespace orbelline {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, not an error, so comparing the result with
// non-empty text also proves that the file exists.
std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The stream is a temporary, so the file is closed when the statement ends and the bytes can be
// read back on the next line. Existing content is replaced. A path that can't be opened is
// silently ignored, and folders are not created.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The error_code overload turns a missing folder into an empty set instead of an exception. A set
// also makes comparisons independent of the order in which the directory is listed.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Mixes by writing "mixed " + the movie's bytes; a movie whose bytes begin with "bad" fails after
// writing part of its output, as a mix that breaks off does.
QCoro::Task<> fakeFinalize(fs::path source, fs::path output) {
  const std::string bytes = readFile(source);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test:
  // "bad second" fails to mix, while "first" becomes "mixed first".
  if (bytes.rfind("bad", 0) == 0) {
    // The leftover gives recovery something to clean up; the exact folder listing in the first
    // test would show it if it stayed.
    writeFile(output, "partial");
    throw LiveError("Reading the recording failed.");
  }
  writeFile(output, "mixed " + bytes);
  co_return;
}

class WorkRecovery : public testing::Test {
 protected:
  // Only the work folder is created. The desktop folder is left out on purpose, so tests can tell
  // whether recovery made it.
  void SetUp() override {
    test::application();
    work = home.path() / "work";
    desktop = home.path() / "Desktop";
    fs::create_directories(work);
  }
  // Blocks until the recovery coroutine has finished, so files and log can be checked right after
  // it returns.
  std::optional<QString> recover() {
    RecoveryServices services{work, desktop, &fakeFinalize};
    return QCoro::waitFor(recoverInterruptedRecordings(std::move(services)));
  }
  std::string log() const { return readFile(logFilePath()); }

  test::ScopedHome home;
  fs::path work;
  fs::path desktop;
};

TEST_F(WorkRecovery, EachOutcomeLeavesTheRightFilesAndLogLines) {
  writeFile(work / "Live 2026-01-02 at 03.04.05.mov", "first");
  writeFile(work / "Live 2026-01-02 at 04.00.00.mov", "bad second");
  writeFile(work / "Live 2026-01-02 at 05.00.00.mov", "");  // killed before anything was written
  writeFile(work / "Live 2026-01-02 at 06.00.00.mov", "running");
  // The lock has to stay held while recover() runs, since it is what marks this movie as still
  // recording. Its .lock file is therefore expected in the work folder afterwards.
  const auto running = WorkMovieLock::acquire(
      QString::fromStdString((work / "Live 2026-01-02 at 06.00.00.mov").string()));
  ASSERT_TRUE(running);
  writeFile(work / "Live 2026-01-01 at 00.00.00.mov.lock", "");  // a lock left by a crash
  writeFile(work / "notes.txt", "not a movie");
  writeFile(work / "Live 2026-01-02 at 07.00.00.mov", "kept");  // by --keepwork, on purpose
  ASSERT_TRUE(markWorkMovieKept(work / "Live 2026-01-02 at 07.00.00.mov"));
  writeFile(work / "Live 2026-01-01 at 00.00.01.mov.kept", "");  // its movie removed by hand
  // Finished files a following run was building: of a recording that is gone (killed after its
  // movie was recovered elsewhere), and of the running one.
  writeFile(work / "Live 2026-01-01 at 00.00.02.mov.finishing.mp4", "half");
  writeFile(work / "Live 2026-01-02 at 06.00.00.mov.finishing.mp4", "growing");

  const auto recovered = recover();

  const fs::path mixed = desktop / "Orbelline Live 2026-01-02 at 03.04.05 (recovered).mp4";
  const fs::path unmixed =
      desktop / "Orbelline Live 2026-01-02 at 04.00.00 (recovered, unmixed).mov";
  // Comparing the whole listing also proves that the failed mix left no "partial" output and that
  // the empty, running and kept movies produced nothing here.
  EXPECT_EQ(namesIn(desktop), (std::set<std::string>{mixed.filename(), unmixed.filename()}));
  EXPECT_EQ(readFile(mixed), "mixed first");
  EXPECT_EQ(readFile(unmixed), "bad second") << "the unmixed file is the work movie itself";
  // What is absent matters as much: both recovered movies, the empty one, the stale lock, the
  // .kept marker without a movie and the orphaned .finishing.mp4 must all be gone.
  EXPECT_EQ(namesIn(work),
            (std::set<std::string>{"Live 2026-01-02 at 06.00.00.mov",
                                   "Live 2026-01-02 at 06.00.00.mov.lock",
                                   "Live 2026-01-02 at 06.00.00.mov.finishing.mp4",
                                   "Live 2026-01-02 at 07.00.00.mov",
                                   "Live 2026-01-02 at 07.00.00.mov.kept", "notes.txt"}));
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->toStdString(), mixed.string()) << "an unmixed file is not offered";

  const std::string text = log();
  for (const std::string& line : std::vector<std::string>{
           "Félbemaradt felvétel: Live 2026-01-02 at 03.04.05.mov\n",
           "Helyreállított fájl: " + mixed.string() + "\n",
           "Helyreállítás keverése nem sikerült (Reading the recording failed.): "
           "Live 2026-01-02 at 04.00.00.mov\n",
           "Helyreállított fájl keveretlenül: " + unmixed.string() + "\n",
           "Üres munkafájl törölve: Live 2026-01-02 at 05.00.00.mov\n",
           "Munkafájl egy futó felvételé, kihagyva: Live 2026-01-02 at 06.00.00.mov\n",
           "Megtartott munkafájl (--keepwork), kihagyva: Live 2026-01-02 at 07.00.00.mov\n",
           "Félkész keverés törölve: Live 2026-01-01 at 00.00.02.mov.finishing.mp4\n"}) {
    // Each expected text ends in a newline, so it must reach the end of its log line, but anything
    // may precede it. The order of the lines is not checked.
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
  }
}

TEST_F(WorkRecovery, TakenNamesOnTheDesktopAreNumbered) {
  fs::create_directories(desktop);
  writeFile(desktop / "Orbelline Live 2026-01-02 at 03.04.05 (recovered).mp4", "earlier");
  writeFile(work / "Live 2026-01-02 at 03.04.05.mov", "again");
  const auto recovered = recover();
  // The number goes before the extension, and counting starts at 2 because the unnumbered file is
  // the first.
  const fs::path second = desktop / "Orbelline Live 2026-01-02 at 03.04.05 (recovered) 2.mp4";
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->toStdString(), second.string());
  EXPECT_EQ(readFile(second), "mixed again");
  EXPECT_EQ(readFile(desktop / "Orbelline Live 2026-01-02 at 03.04.05 (recovered).mp4"), "earlier");
}

TEST_F(WorkRecovery, AMovieThatCannotReachTheDesktopStaysInTheWorkFolder) {
  // A plain file at this path means nothing can be created beneath it, so the mix fails and so
  // does the fallback of delivering the movie unmixed.
  writeFile(home.path() / "Desktop", "a file where the folder should be");
  writeFile(work / "Live 2026-01-02 at 03.04.05.mov", "bad movie");
  EXPECT_FALSE(recover());
  EXPECT_EQ(readFile(work / "Live 2026-01-02 at 03.04.05.mov"), "bad movie");
  EXPECT_NE(log().find("a munkamappában marad: Live 2026-01-02 at 03.04.05.mov\n"),
            std::string::npos)
      << log();
}

TEST_F(WorkRecovery, NothingToDoWithoutAWorkFolder) {
  fs::remove_all(work);
  EXPECT_FALSE(recover());
  // With nothing to recover, not even an empty desktop folder may appear.
  EXPECT_FALSE(fs::exists(desktop));
}

}  // namespace
}  // namespace orbelline
