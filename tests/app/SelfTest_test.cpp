/*
 * Runs the self-test against a real LiveState built by the harness, with fake windows and a fake
 * status item, and judges it by what it leaves behind: log lines, picture files, quit requests and
 * the pauses it asked for. The fixture launches the state and lets the engine settle before a test
 * body starts. runSelfTest then passes in a pause function that notes the requested lengths and
 * sleeps for a tenth of them. The tests compare those lengths and the filtered log lines with
 * fixed sequences, so a changed step or order in the self-test shows up here.
 */
#include <gtest/gtest.h>

#include <QCoroTimer>

#include <fstream>
#include <regex>

#include "LiveStateHarness.h"
#include "app/SelfTest.h"

namespace orbelline::test {
namespace {

using std::chrono::milliseconds;

// The window layer as the self-test sees it: one panel that the tray item's show hides (as on a
// desktop with a tray) and the click on the item shows again.
class FakeWindows : public SelfTestWindows {
 public:
  explicit FakeWindows(const LiveState& state) : state_(state) {}
  std::vector<WindowInfo> windows() const override {
    // Visibility follows the live phase, so the panel disappears by itself when recording starts.
    // As clicked is not reset, the panel stays visible from the first click on.
    const bool hidden = state_.phase() == Phase::recording && !clicked;
    return {{"Orbelline Live", !hidden, 560.5}, {"", false, 0}};
  }
  void writeWindowPictures(const std::filesystem::path& file) override {
    pictures.push_back(file);
    // An ofstream creates no folders, so a file found here later also shows that the self-test
    // made the nested snapshot folder first.
    std::ofstream(file) << "picture";
  }
  bool clickStatusItem() override {
    clicked = true;
    return true;
  }
  void quitApplication() override { ++quits; }

  bool clicked = false;
  std::vector<std::filesystem::path> pictures;
  int quits = 0;

 private:
  const LiveState& state_;
};

class PicturedStatusItem : public CountingStatusItem {
 public:
  QImage snapshot() const override {
    // The unusual size of 40 by 16 lets a test recognise this image in the saved menubar.png.
    QImage image(40, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
  }
};

// Every pause is recorded and lasts a tenth of its length, so that the engine's own start (150 ms
// after a camera change) still settles within the settling pause.
QCoro::Task<> shortPause(std::shared_ptr<std::vector<long long>> log, milliseconds duration) {
  log->push_back(duration.count());
  // The 4000 ms settling pause really takes 400 ms, still longer than the engine's 150 ms. The log
  // is a shared pointer held by value, so it outlives the suspension even if the caller's copy is
  // gone.
  co_await QCoro::sleepFor(duration / 10);
}

struct SelfTestRun {
  std::vector<long long> pauses;  // without the level logger's 500 ms
  int levelPauses = 0;
};

SelfTestRun runSelfTest(LiveState& state, FakeWindows& windows,
                        std::vector<std::string> arguments) {
  auto log = std::make_shared<std::vector<long long>>();
  // The pause function captures the log pointer by value, so each coroutine it starts shares the
  // same list.
  run(SelfTest::runIfRequested(state, windows, std::move(arguments),
                               [log](milliseconds d) { return shortPause(log, d); }));
  SelfTestRun result;
  for (long long ms : *log) {
    // The level logger pauses in between the steps, so its entries are taken out by their length
    // to leave a fixed sequence. A test must therefore not use a length whose third is 500 ms:
    // --testrecord 1.5 would have its own pauses counted as the logger's.
    if (ms == 500) ++result.levelPauses;
    else result.pauses.push_back(ms);
  }
  return result;
}

std::vector<std::string> selfTestLines(const LiveStateHarness& harness) {
  std::vector<std::string> lines;
  // Keeps only the lines that start with one of the self-test's four prefixes, in log order, so
  // messages from the rest of the application cannot disturb the comparisons.
  for (const std::string& line : harness.logLines()) {
    if (line.starts_with("Önteszt") || line.starts_with("Tesztfelvétel") ||
        line.starts_with("Ablakkép") || line.starts_with("Szintek"))
      lines.push_back(line);
  }
  return lines;
}

class SelfTestFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cameras are listed before the state is made and launched. The ASSERT further down stops
    // the test body from running if the engine does not settle.
    harness.cameras = {cameraDevice("usb-cam", "Bench Camera"),
                       cameraDevice("pattern", "Test Pattern Camera")};
    state = harness.make();
    state->setStatusItem(&item);
    run(state->launch());
    ASSERT_TRUE(harness.settleEngine(*state));
    windows = std::make_unique<FakeWindows>(*state);
    shots = harness.home.path() / "shots" / "deeper";
  }

  // Members are destroyed in reverse order, so windows goes before the state it refers to, and the
  // state goes before the status item and the harness. Keep this order when adding members.
  LiveStateHarness harness;
  PicturedStatusItem item;
  std::unique_ptr<LiveState> state;
  std::unique_ptr<FakeWindows> windows;
  std::filesystem::path shots;
};

TEST_F(SelfTestFlow, WithoutOptionsNothingHappens) {
  const std::string cameraBefore = state->cameraID();
  const SelfTestRun result = runSelfTest(*state, *windows, {"/usr/bin/orbelline-live"});
  EXPECT_TRUE(result.pauses.empty());
  EXPECT_TRUE(selfTestLines(harness).empty());
  EXPECT_TRUE(windows->pictures.empty());
  EXPECT_EQ(windows->quits, 0);
  EXPECT_EQ(state->cameraID(), cameraBefore);
}

TEST_F(SelfTestFlow, TestRecordingWithPicturesLogsEveryStepAndQuits) {
  // PATTERN selects the camera with the id "pattern", so case does not matter here. The 3 s of
  // --testrecord are spent as three pauses of 1000 ms.
  const SelfTestRun result = runSelfTest(
      *state, *windows,
      {"app", "--camera", "PATTERN", "--delay", "120", "--camerasound", "bench_mic4", "--snapshot",
       shots.string(), "--testrecord", "3", "--quit"});

  EXPECT_EQ(state->cameraID(), "pattern");
  EXPECT_EQ(state->pictureDelay(), 120);
  EXPECT_EQ(state->cameraSoundUID(), "bench_mic4");
  // camera chosen, settling, a third, a third, after the click, a third, before the last picture
  EXPECT_EQ(result.pauses, (std::vector<long long>{3000, 4000, 1000, 1000, 700, 1000, 1500}));
  // The pauses during the recording, 1000 + 1000 + 700 + 1000 ms, take about 370 ms in real time
  // and a level pause about 50 ms, so roughly seven fit. Three is a loose lower bound that
  // tolerates a slow machine.
  EXPECT_GE(result.levelPauses, 3);
  EXPECT_EQ(windows->quits, 1);
  EXPECT_EQ(state->phase(), Phase::idle);
  EXPECT_EQ(state->layout().main, Layout::Main::screen);  // switched there and back
  EXPECT_EQ(state->layout().corner, Layout::Corner::bottomLeft);

  const std::string windowList =
      " · ablakok: [\"Orbelline Live látható=true 560\", \" látható=false 0\"]";
  const std::string hiddenList =
      " · ablakok: [\"Orbelline Live látható=false 560\", \" látható=false 0\"]";
  // The saved path and the error text are read from the state after the run, so the expected line
  // below follows whatever name the recording was given.
  const auto& saved = state->lastSaved();
  const auto& error = state->errorMessage();
  // The first line repeats the arguments without the program path. recording.png is listed twice
  // because it is written again after the click, this time with the panel visible.
  std::vector<std::string> expected = {
      "Önteszt: --camera PATTERN --delay 120 --camerasound bench_mic4 --snapshot " +
          shots.string() + " --testrecord 3 --quit",
      "Ablakkép: " + (shots / "panel.png").string() + windowList,
      "Tesztfelvétel: fázis=recording méret=Optional((1920, 1080))",
      "Tesztfelvétel: fő kép → camera",
      "Tesztfelvétel: sarok → bottomLeft",
      "Ablakkép: " + (shots / "recording.png").string() + hiddenList,
      "Tesztfelvétel: panel elrejtve=true",
      "Tesztfelvétel: kattintás után panel látszik=true",
      "Ablakkép: " + (shots / "recording.png").string() + windowList,
      "Tesztfelvétel kész: " + (saved ? saved->string() : "NINCS") + " hiba=" + error.value_or("-"),
      "Ablakkép: " + (shots / "saved.png").string() + windowList,
  };
  std::vector<std::string> lines = selfTestLines(harness);
  // Level lines come every 0.5 s from the start of the recording to its end.
  const std::regex levelLine(
      R"(Szintek: rendszer=\[[^\]]*\] mikrofon=\[[^\]]*\] kamera=\[[^\]]*\])");
  size_t levelLines = 0;
  std::vector<std::string> steps;
  // Level lines arrive by time and can fall between any two steps, so they are checked by pattern
  // and count, while the remaining lines must match exactly and in order.
  for (const std::string& line : lines) {
    if (line.starts_with("Szintek: ")) {
      ++levelLines;
      EXPECT_TRUE(std::regex_match(line, levelLine)) << line;
    } else {
      steps.push_back(line);
    }
  }
  EXPECT_EQ(steps, expected);
  EXPECT_GE(levelLines, 3u);
  const auto firstLevel = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Szintek");
  });
  // expected[2] is the line with the phase; inserting an entry before it in the list above means
  // changing this index.
  const auto phaseLine = std::find(lines.begin(), lines.end(), expected[2]);
  EXPECT_LT(firstLevel, phaseLine);  // the logger starts right after the recording has started

  EXPECT_TRUE(std::filesystem::exists(shots / "panel.png"));
  EXPECT_TRUE(std::filesystem::exists(shots / "saved.png"));
  QImage menubar(QString::fromStdString((shots / "menubar.png").string()));
  EXPECT_EQ(menubar.size(), QSize(40, 16));

  // The logger ends with the test: nothing more after a while.
  const size_t count = harness.logLines().size();
  // At 50 ms per shortened level pause, a logger still running would add about four lines in this
  // time.
  pump(200);
  EXPECT_EQ(harness.logLines().size(), count);
}

TEST_F(SelfTestFlow, ValuesThatAreNotThereOrNotNumbersAreIgnored) {
  const std::string cameraBefore = state->cameraID();
  const double delayBefore = state->pictureDelay();
  // The length "x" is unusable, so no recording takes place and no step lines are logged, yet
  // --quit is still obeyed. The last --camera has no value and leaves the camera as it was.
  const SelfTestRun result = runSelfTest(*state, *windows,
                                 {"app", "--delay", "soon", "--testrecord", "x", "--wait", "--quit",
                                  "--camera"});
  EXPECT_EQ(result.pauses, (std::vector<long long>{10000}));  // no camera pause, the long settle
  EXPECT_EQ(result.levelPauses, 0);
  EXPECT_EQ(state->cameraID(), cameraBefore);
  EXPECT_EQ(state->pictureDelay(), delayBefore);
  const std::vector<std::string> expected = {
      "Önteszt: --delay soon --testrecord x --wait --quit --camera"};
  EXPECT_EQ(selfTestLines(harness), expected);
  EXPECT_TRUE(windows->pictures.empty());
  EXPECT_EQ(windows->quits, 1);
}

TEST_F(SelfTestFlow, ARecordingThatCannotStartShowsInTheLog) {
  // A file recovered at launch is the last saved one, but not the test recording's result.
  harness.recovered = QString::fromStdString((harness.desktopDir() / "x (recovered).mp4").string());
  run(state->recoverInterrupted());
  ASSERT_TRUE(state->lastSaved().has_value());
  // Refusing the screen makes the start fail, so the phase stays idle. It is set only after the
  // recovery above, which has to succeed first.
  harness.screenAllowed = false;
  // Compared with the full run, the 3000 ms pause after choosing a camera and the 700 ms pause
  // after the click are absent. Without --quit the application is not asked to quit.
  const SelfTestRun result = runSelfTest(*state, *windows, {"app", "--testrecord", "-4"});
  // A negative length counts as 0: every step runs with empty pauses in between.
  EXPECT_EQ(result.pauses, (std::vector<long long>{4000, 0, 0, 0, 1500}));
  EXPECT_EQ(windows->quits, 0);
  const std::vector<std::string> lines = selfTestLines(harness);
  const std::string message = state->errorMessage().value_or("");
  EXPECT_FALSE(message.empty());
  // Only the presence of these two lines is checked, not their order or neighbours.
  for (const std::string& line :
       {std::string("Tesztfelvétel: fázis=idle méret=Optional((1920, 1080))"),
        std::string("Tesztfelvétel kész: NINCS hiba=") + message})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << harness.logText();
}

}  // namespace
}  // namespace orbelline::test
