// Records 6 s on the test bench with the developer tool: the Xvfb screen, the test-pattern camera,
// the system sound (a 1 kHz tone played into the null sink) and the 2-channel virtual microphone
// (a 440 Hz tone one second later), then reads the work movie back.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "BenchEnv.h"
#include "MovieProbe.h"
#include "engine/LiveEngine.h"
#include "engine/WriterSettings.h"

namespace orbelline {
namespace {

std::map<std::string, std::string> keyValues(const std::filesystem::path& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// Start and end (seconds) of the stretch where the tone stands clearly above the rest, found in
// 50 ms windows; {-1, -1} when it is nowhere.
std::pair<double, double> toneSpan(const test::DecodedSound& sound, double frequency) {
  const double length = static_cast<double>(sound.samples.size()) / sound.rate;
  double first = -1, last = -1;
  for (double t = 0; t + 0.05 <= length; t += 0.05) {
    if (test::toneLevel(sound, frequency, t, t + 0.05) > 0.05) {
      if (first < 0) first = t;
      last = t + 0.05;
    }
  }
  return {first, last};
}

TEST(RecordingE2E, SixSecondsOfScreenCameraSystemSoundAndMicrophone) {
  test::TempDir dir;
  test::ScopedHome home;
  const auto movie = dir.path() / "work.mov";
  const auto out = dir.path() / "out.txt";
  const std::string play = (test::scriptsDir() / "bench-play.sh").string();
  const std::string tool = (test::binaryDir() / "src" / "orbelline-record").string();
  const std::string mic = test::benchValue("ORBELLINE_BENCH_MIC2");
  ASSERT_FALSE(mic.empty());
  // With a microphone the tool records from about 2.5 s after it starts.
  const std::string command =
      "(sleep 3.5; bash " + play + " tone 1000 2 sink) & "
      "(sleep 4.5; bash " + play + " tone 440 2 mic2) & "
      "ORBELLINE_FAKE_CAMERA=1 " + tool + " --seconds 6 --out " + movie.string() +
      " --camera 'Test Pattern' --mic " + mic + " > " + out.string() + "; status=$?; wait; "
      "exit $status";
  ASSERT_EQ(test::runShell(command), 0);
  test::runShell("ffprobe -v error -show_entries stream=index,codec_name,profile,width,height,"
                 "r_frame_rate,sample_rate,channels,bit_rate,start_time,duration -of compact " +
                 movie.string());
  const auto values = keyValues(out);
  ASSERT_TRUE(values.count("frames")) << "no report";
  const long long frames = std::stoll(values.at("frames"));
  const long long skipped = std::stoll(values.at("skipped"));
  // About 180 slots at 30 fps; a loaded machine may skip some.
  EXPECT_GT(frames + skipped, 150);
  EXPECT_GT(frames, 60);
  for (const char* key : {"dropped", "slowestTick", "cameraRepeats", "cameraDropped",
                          "cpuSeconds", "wallSeconds"}) {
    EXPECT_TRUE(values.count(key)) << key;
  }

  const auto facts = test::probeMovie(movie);
  ASSERT_TRUE(facts.opened) << facts.error;
  ASSERT_EQ(facts.streams.size(), 3u);
  const auto& video = facts.streams[0];
  EXPECT_EQ(video.codec, "h264");
  EXPECT_EQ(video.profile, "High");
  EXPECT_EQ(video.width, 1920);
  EXPECT_EQ(video.height, 1080);
  EXPECT_EQ(video.packets, frames);
  EXPECT_LE(video.bitRate, videoAverageBitRate(1920, 1080, 30) * 3 / 2);
  // AAC at 256 kbit/s: the encoder spends less on silence, never more.
  for (int i : {1, 2}) {
    const auto& sound = facts.streams[static_cast<size_t>(i)];
    EXPECT_EQ(sound.codec, "aac");
    EXPECT_EQ(sound.sampleRate, 48000);
    EXPECT_EQ(sound.channels, 2);
    EXPECT_GT(sound.bitRate, 32000) << "track " << i;
    EXPECT_LE(sound.bitRate, 256000 * 11 / 10) << "track " << i;
  }
  // The movie ends one frame after the last slot. Slots taken = frames + skipped, plus frames
  // that took a slot but could not be appended (counted in dropped only).
  const long long dropped = std::stoll(values.at("dropped"));
  const double lastSlotEnd = static_cast<double>(frames + skipped) / 30;
  EXPECT_GE(video.containerEndSeconds, lastSlotEnd - 1e-3);
  EXPECT_LE(video.containerEndSeconds, static_cast<double>(frames + skipped + dropped) / 30 + 1e-3);
  EXPECT_NEAR(facts.streamEnds[0], video.containerEndSeconds, 1e-3);
  for (int i : {1, 2}) {
    EXPECT_LE(facts.streams[static_cast<size_t>(i)].containerEndSeconds,
              video.containerEndSeconds + 1e-3);
  }

  // The tones: the system's 1 kHz for 2 s, the microphone's 440 Hz for 2 s starting 1 s later.
  const auto system = test::decodeSound(movie, 0, 0);
  const auto microphone = test::decodeSound(movie, 1, 0);
  const auto [systemOn, systemOff] = toneSpan(system, 1000);
  const auto [micOn, micOff] = toneSpan(microphone, 440);
  std::printf("system tone %.2f-%.2f s, microphone tone %.2f-%.2f s\n", systemOn, systemOff,
              micOn, micOff);
  EXPECT_GE(systemOn, 0) << "no 1 kHz tone in the system track";
  EXPECT_GE(micOn, 0) << "no 440 Hz tone in the microphone track";
  if (systemOn < 0 || micOn < 0) return;
  EXPECT_NEAR(systemOff - systemOn, 2.0, 0.3);
  EXPECT_NEAR(micOff - micOn, 2.0, 0.3);
  EXPECT_NEAR(micOn - systemOn, 1.0, 0.5);  // the players' start-up varies under load
  // The tone starts about 1 s after the tool's recording start; on a still screen frame 0 waits
  // up to kFirstPictureWaitSeconds for a fresh look, which moves the start later by as much.
  EXPECT_GT(systemOn, 0.5 - LiveEngine::kFirstPictureWaitSeconds * 0.9);
  EXPECT_LT(micOff, video.containerEndSeconds + 0.05);
  // Each track carries only its own source.
  EXPECT_LT(test::toneLevel(system, 440, micOn + 0.2, micOff - 0.2), 0.02);
  EXPECT_LT(test::toneLevel(microphone, 1000, systemOn + 0.2, systemOff - 0.2), 0.02);
}

}  // namespace
}  // namespace orbelline
