// Recovery of a recording that was killed: the developer tool records with the real engine into
// the work folder (screen, test-pattern camera, a tone on the system sound) and is killed with
// SIGKILL 7 s into the recording; recovery then mixes the work movie down to the Desktop.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoroTask>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "BenchEnv.h"
#include "MovieProbe.h"
#include "app/WorkRecovery.h"
#include "core/Paths.h"

namespace orbelline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WorkRecoveryE2E, AKilledRecordingIsRecoveredButForItsLastSeconds) {
  test::ScopedHome home;
  test::application();
  const fs::path work = Paths::workFolder();
  fs::create_directories(work);
  const fs::path movie = work / "Live 2026-12-16 at 10.00.00.mov";
  const fs::path pidFile = home.path() / "pid";
  const std::string play = (test::scriptsDir() / "bench-play.sh").string();
  const std::string tool = (test::binaryDir() / "src" / "orbelline-record").string();
  ASSERT_EQ(test::runShell("(bash " + play + " tone 1000 14 sink &) ; ORBELLINE_FAKE_CAMERA=1 " +
                           tool + " --seconds 60 --height 720 --camera 'Test Pattern' --out '" +
                           movie.string() + "' > /dev/null 2>&1 & echo $! > " + pidFile.string()),
            0);
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  // The writer creates the movie when the recording starts.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(movie) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(fs::exists(movie)) << "the recording did not start";
  const double recordedSeconds = 7.0;
  std::this_thread::sleep_for(std::chrono::duration<double>(recordedSeconds));
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  std::this_thread::sleep_for(200ms);
  test::runShell("bash " + play + " quiet");

  const auto recovered = QCoro::waitFor(recoverInterruptedRecordings());
  const fs::path expected =
      Paths::desktop() / "Orbelline Live 2026-12-16 at 10.00.00 (recovered).mp4";
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->toStdString(), expected.string());
  EXPECT_TRUE(fs::is_empty(work)) << "the work movie and its lock are gone";

  const test::MovieFacts facts = test::probeMovie(expected);
  ASSERT_TRUE(facts.opened) << facts.error;
  ASSERT_EQ(facts.streams.size(), 2u);
  EXPECT_EQ(facts.streams[0].codec, "h264");
  EXPECT_EQ(facts.streams[0].height, 720);
  EXPECT_EQ(facts.streams[1].codec, "aac");
  const double duration = facts.streams[0].durationSeconds;
  std::printf("recovered %.2f s of a recording killed after %.2f s\n", duration, recordedSeconds);
  // All but the last fragment (2 s) and what was still on its way to the writer.
  EXPECT_GT(duration, recordedSeconds - 3.0);
  EXPECT_LE(duration, recordedSeconds + 0.1);
  const test::DecodedSound sound = test::decodeSound(expected, 0, 0);
  EXPECT_GT(test::toneLevel(sound, 1000, 3.0, duration - 0.5), 0.05)
      << "the system sound is in the mix";
}

}  // namespace
}  // namespace orbelline
