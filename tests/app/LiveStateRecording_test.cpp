// Recording control on fakes: the phases and their messages, the tracks a recording gets, the
// finished file and its fallbacks, the layout commands, quitting while saving, and the sound
// captures during a recording. The engine and its writer are real (on a still screen, ticked by
// the test); the finalizer is scripted.
#include "LiveStateHarness.h"
#include "fakes/FakeKeyGrabber.h"

#include "app/WorkRecovery.h"

using namespace orbelline;
using namespace orbelline::test;
namespace fs = std::filesystem;

namespace {

// Fixture for one harness and the phases its state went through. Tests that loop over cases make a
// fresh harness for each case instead, so that settings, devices and log lines of one case cannot
// reach the next. The state is a local of the test and is destroyed before the harness and the
// phase list it reports to.
class RecordingControlTest : public ::testing::Test {
 protected:
  // A launched state with a running engine.
  std::unique_ptr<LiveState> launched() {
    auto state = h.make();
    // Connected before launch() so that no phase change is missed. The list gets the phase read at
    // the moment of each signal, so it holds the order of the changes and not just the last one.
    QObject::connect(state.get(), &LiveState::phaseChanged,
                     [this, s = state.get()] { phases.push_back(s->phase()); });
    run(state->launch());
    EXPECT_TRUE(h.settleEngine(*state));
    return state;
  }
  void start(LiveState& state) {
    // The press only begins the start, so the phase has to be waited for. The four frames then
    // give the movie some content before a test stops it. A failed ASSERT in here leaves this
    // helper only, not the test that called it.
    state.toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return state.phase() == Phase::recording; }));
    h.recordFrames(state, 4);
  }
  void stop(LiveState& state) {
    state.toggleRecording();
    // Saving includes closing a real movie and running the finalizer, hence the longer limit of
    // ten seconds.
    ASSERT_TRUE(waitUntil([&] { return state.phase() == Phase::idle; }, 10000));
  }
  std::vector<fs::path> workMovies() const {
    std::vector<fs::path> found;
    // Iterating a missing folder would throw, and the work folder need not exist before the first
    // recording.
    if (!fs::exists(h.workDir())) return found;
    for (const auto& entry : fs::directory_iterator(h.workDir())) found.push_back(entry.path());
    return found;
  }
  fs::path finished(const std::string& suffix = "", const std::string& ext = "mp4") const {
    // The time in the name is fixed, so the path can be foretold. The suffix brings its own
    // leading space: " (unmixed)" with "mov" gives "Orbelline Live 2026-12-16 at 10.00.00
    // (unmixed).mov".
    return h.desktopDir() / ("Orbelline Live 2026-12-16 at 10.00.00" + suffix + "." + ext);
  }
  int soundTracks(const fs::path& movie) const {
    const auto facts = probeMovie(movie);
    EXPECT_TRUE(facts.opened) << facts.error;
    int count = 0;
    // Every stream that is not video counts as a sound track; the bool adds 0 or 1.
    for (const auto& stream : facts.streams) count += !stream.video;
    return count;
  }

  LiveStateHarness h;
  std::vector<Phase> phases;
};

// A finalizer that holds the save until released.
QCoro::Task<> slowFinalize(fs::path source, fs::path output, std::function<void(double)> progress,
                           const bool* release) {
  // Tasks are made first and awaited by name (GCC 12 may destroy a co_await operand's temporaries
  // twice).
  while (!*release) {
    // Looks at the flag every 10 ms and gives the thread back to the event loop in between, so the
    // test can go on and set it. The flag belongs to the caller and must outlive this task.
    QCoro::Task<> pause = sleepFor(std::chrono::milliseconds(10));
    co_await std::move(pause);
  }
  QCoro::Task<> copying =
      LiveStateHarness::copyFinalize(std::move(source), std::move(output), std::move(progress));
  co_await std::move(copying);
}

// Fails the way a broken-off mix does: some progress is reported, a partial output is left on
// disk, then the error comes. The co_return is never reached, but it makes this function a
// coroutine, so the exception is stored in the task and comes out where the task is awaited, not
// at the call.
QCoro::Task<> failingFinalize(fs::path, fs::path output, std::function<void(double)> progress) {
  progress(0.3);
  fs::create_directories(output.parent_path());
  std::ofstream(output) << "half a file";
  throw LiveError("The finished file could not be written.");
  co_return;
}

}  // namespace

TEST_F(RecordingControlTest, ARecordingRunsFromStartToTheFinishedFile) {
  auto state = launched();
  SignalCount progress(state.get(), &LiveState::saveProgressChanged);
  start(*state);
  EXPECT_EQ(h.status.shows, 1);
  // The elapsed time follows the harness clock, which the test moves by hand, so it is exactly 0
  // however long the start took.
  EXPECT_EQ(state->elapsed(), 0);
  ASSERT_EQ(workMovies().size(), 1u);
  EXPECT_EQ(h.lockedWorkMovies.size(), 1u);
  EXPECT_TRUE(h.logged("Felvétel indul: " + workMovies()[0].filename().string()));

  // The fake clock jumps 1.25 s while about 1.1 s really pass. The real time only makes the
  // half-second timer fire, at about 500 and 1000 ms; the value shown comes from the fake clock
  // and can be compared exactly.
  h.nowSeconds += 1.25;
  pump(1100);  // two fires of the half-second clock
  EXPECT_EQ(state->elapsed(), 1.25);
  ASSERT_GE(h.status.updates.size(), 2u);
  EXPECT_EQ(h.status.updates.back(), 1.25);

  stop(*state);
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::starting, Phase::recording, Phase::saving,
                                        Phase::idle}));
  EXPECT_EQ(h.status.hides, 1);
  EXPECT_EQ(state->lastSaved(), finished());
  EXPECT_TRUE(fs::exists(finished()));
  // By the time the phase is idle again, the work movie has been cleared away and its lock given
  // back once.
  EXPECT_TRUE(workMovies().empty());
  EXPECT_EQ(h.releasedLocks, 1);
  EXPECT_TRUE(h.loggedStartingWith("Munkafájl kész: ")) << h.logText();
  EXPECT_TRUE(h.logged("Kész fájl: " + finished().string()));
  EXPECT_FALSE(h.loggedStartingWith("Hang szinkron: "));  // no camera
  pump(20);
  EXPECT_EQ(state->saveProgress(), 1.0);
  EXPECT_GE(progress.count(), 3);  // the reset to 0, then 0.5 and 1 from the finalizer
  EXPECT_FALSE(state->errorMessage());

  state->revealLastSaved();
  EXPECT_EQ(h.revealed, (std::vector<QString>{QString::fromStdString(finished().string())}));
}

TEST_F(RecordingControlTest, AStartThatCannotRunSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(LiveStateHarness&)> setUp;
    bool launch;
    std::string message;
    std::vector<Phase> phases;
    std::vector<bool> asksForScreen;  // askAgain of each request the start made
  };
  // The phases tell how far each start got. The first two are refused before the phase leaves
  // idle, so their lists are empty; the folder failure comes after starting and has to lead back
  // to idle. Only the missing screen permission makes the start ask for the screen again.
  const std::vector<Case> cases = {
      {"screen capture not possible", [](auto& h) { h.screenAllowed = false; }, true,
       "Orbelline Live cannot capture the screen. Start it in an X11 session (or allow screen "
       "capture when asked), then quit and reopen the app.",
       {}, {true}},
      {"no engine yet", [](auto&) {}, false,
       "The picture is still starting. Try again in a moment.", {}},
      {"work folder cannot be made", [](auto& h) { h.workFolderFails = true; }, true,
       "Could not start the recording: Could not create the folder: Permission denied",
       {Phase::starting, Phase::idle}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveStateHarness fresh;
    std::vector<Phase> seen;
    auto state = fresh.make();
    if (c.launch) {
      run(state->launch());
      ASSERT_TRUE(fresh.settleEngine(*state));
    }
    // Applied after the launch, so the launch itself succeeds and the fault meets startRecording()
    // alone.
    c.setUp(fresh);
    QObject::connect(state.get(), &LiveState::phaseChanged,
                     [&seen, s = state.get()] { seen.push_back(s->phase()); });
    // The launch may have made requests of its own; only those added after this point are
    // compared.
    const size_t requestsBefore = fresh.screenRequests.size();
    run(state->startRecording());
    EXPECT_EQ(state->phase(), Phase::idle);
    EXPECT_EQ(state->errorMessage(), c.message);
    EXPECT_TRUE(fresh.logged("HIBA: " + c.message));
    EXPECT_EQ(seen, c.phases);
    EXPECT_EQ(state->needsScreenPermission(), !fresh.screenAllowed);
    EXPECT_EQ(fresh.status.shows, 0);
    // Leaves time for a request made late, so that an unexpected one is counted as well.
    pump(250);
    EXPECT_EQ(std::vector<bool>(fresh.screenRequests.begin() + requestsBefore,
                                fresh.screenRequests.end()),
              c.asksForScreen);
  }
}

TEST_F(RecordingControlTest, ASecondPressWhileStartingIsIgnored) {
  auto state = launched();
  state->toggleRecording();
  state->toggleRecording();  // both find idle; the second start finds the first one's phase
  ASSERT_TRUE(waitUntil([&] { return state->phase() == Phase::recording; }));
  pump(20);
  // A second start that got through would show up here as a repeated starting or recording phase,
  // or as a second show of the status.
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::starting, Phase::recording}));
  EXPECT_EQ(h.status.shows, 1);
  h.recordFrames(*state, 2);
  stop(*state);
}

TEST_F(RecordingControlTest, TheSoundSyncLineNamesCameraVoiceAndDelay) {
  h.cameras = {cameraDevice("usb-1", "Desk Cam")};
  h.inputs = {inputDevice(1, "voice", "Voice Mic")};
  auto state = launched();
  state->setPictureDelay(150);
  start(*state);
  EXPECT_TRUE(h.logged("Hang szinkron: 150 ms (Desk Cam + Voice Mic)"));
  stop(*state);
}

TEST_F(RecordingControlTest, SwitchedOffSourcesAndTheSharedDeviceGetNoTrack) {
  struct Case {
    const char* what;
    std::function<void(LiveState&)> setUp;
    int soundTracks;  // system sound, then microphone, then camera microphone
  };
  // The counts start from three tracks and each change takes away one. No case but the third
  // chooses the camera's sound device, so the third track of "all on" depends on the state having
  // picked "brio" by itself. In the third case both sounds name "desk", which is recorded once:
  // system sound and microphone, 2 tracks.
  const std::vector<Case> cases = {
      {"all on", [](LiveState&) {}, 3},
      {"microphone off", [](LiveState& s) { s.setMicSound({false, 0.6}); }, 2},
      {"camera sound on the microphone's device", [](LiveState& s) { s.setCameraSoundUID("desk"); },
       2},
      {"camera sound off", [](LiveState& s) { s.setCameraSound({false, 0.6}); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveStateHarness fresh;
    fresh.cameras = {cameraDevice("usb-1", "Brio Webcam")};
    fresh.inputs = {inputDevice(1, "desk", "Desk Mic"), inputDevice(2, "brio", "Brio Webcam Audio")};
    auto state = fresh.make();
    run(state->launch());
    ASSERT_TRUE(fresh.settleEngine(*state));
    c.setUp(*state);
    state->toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return state->phase() == Phase::recording; }));
    fresh.recordFrames(*state, 3);
    state->toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return state->phase() == Phase::idle; }, 10000));
    ASSERT_TRUE(state->lastSaved());
    EXPECT_EQ(soundTracks(*state->lastSaved()), c.soundTracks);
  }
}

TEST_F(RecordingControlTest, KeepworkKeepsTheWorkMovieOnTheDesktopUnlessTheNameIsTaken) {
  h.arguments = {"orbelline-live", "--keepwork"};
  auto state = launched();
  start(*state);
  stop(*state);
  EXPECT_TRUE(fs::exists(h.desktopDir() / "work-test.mov"));
  EXPECT_TRUE(workMovies().empty());
  // The test sets up no microphone or camera, so the system sound is the one track. Reading it
  // also shows that the kept file is a complete movie.
  EXPECT_EQ(soundTracks(h.desktopDir() / "work-test.mov"), 1);

  // Puts a short text in place of the first kept movie. The second recording wants the same name,
  // and any overwriting would change this text.
  std::ofstream(h.desktopDir() / "work-test.mov", std::ios::trunc) << "earlier";
  start(*state);
  stop(*state);
  std::vector<fs::path> kept;
  for (const fs::path& file : workMovies())
    if (file.extension() == ".mov") kept.push_back(file);
  ASSERT_EQ(kept.size(), 1u);  // stays in the work folder
  std::ifstream earlier(h.desktopDir() / "work-test.mov");
  std::string text;
  std::getline(earlier, text);
  EXPECT_EQ(text, "earlier");
  EXPECT_TRUE(state->lastSaved());
  EXPECT_TRUE(h.logged("Munkafájl a munkamappában marad: " + kept[0].string())) << h.logText();

  // The next launch's recovery leaves the kept movie where it is: no second copy on the Desktop.
  const auto filesBefore =
      std::distance(fs::directory_iterator(h.desktopDir()), fs::directory_iterator());
  // Recovery runs on the same two folders with a finalizer that copies, so recovering the kept
  // movie would add a file to the Desktop and change the count taken above.
  RecoveryServices recovery{h.workDir(), h.desktopDir(), [](fs::path source, fs::path output) {
                              return LiveStateHarness::copyFinalize(source, output, [](double) {});
                            }};
  EXPECT_FALSE(run(recoverInterruptedRecordings(std::move(recovery))));
  EXPECT_TRUE(fs::exists(kept[0]));
  EXPECT_EQ(std::distance(fs::directory_iterator(h.desktopDir()), fs::directory_iterator()),
            filesBefore);
}

// The two ways a name can be taken, a lock held elsewhere and a file that merely exists, lead to
// the same numbered name but to different reasons in the log.
TEST_F(RecordingControlTest, AWorkMovieNameInUseIsNeverWrittenOver) {
  const struct {
    const char* name;
    bool lockedByAnother;  // else a movie left there without a lock
    const char* reason;
  } cases[] = {{"Live 2026-12-16 at 10.00.00.mov", true, "másik folyamat írja"},
               {"Live 2026-12-16 at 10.00.01.mov", false, "már létezik"}};
  auto state = launched();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.workName = c.name;
    if (c.lockedByAnother) h.lockedByAnother.insert(c.name);
    fs::create_directories(h.workDir());
    // A plain text stands for the other recording's movie. It shows later that nothing was written
    // over it, and it could not be opened as a movie if it were finalized by mistake.
    std::ofstream(h.workDir() / c.name) << "another recording";
    // stem() takes off only the last extension, so the dots in the time stay: "Live 2026-12-16 at
    // 10.00.00.mov" becomes "Live 2026-12-16 at 10.00.00 2.mov".
    const std::string numbered = fs::path(c.name).stem().string() + " 2.mov";

    start(*state);
    EXPECT_TRUE(h.logged("Munkafájl neve foglalt (" + std::string(c.reason) + "): " + c.name +
                         ", helyette: " + numbered))
        << h.logText();
    EXPECT_TRUE(h.logged("Felvétel indul: " + numbered));
    // The lock has to be on the numbered file, the one really being written, and not on the name
    // first asked for.
    EXPECT_EQ(h.lockedWorkMovies.back().toStdString(), (h.workDir() / numbered).string());
    stop(*state);

    ASSERT_TRUE(state->lastSaved());
    EXPECT_GT(soundTracks(*state->lastSaved()), 0) << "the recording went to the numbered movie";
    std::ifstream other(h.workDir() / c.name);
    std::string text;
    std::getline(other, text);
    EXPECT_EQ(text, "another recording");
    // Clearing up after the save removes the recording's own work movie and leaves the other one
    // in the same folder.
    EXPECT_FALSE(fs::exists(h.workDir() / numbered));
    // Frees the finished name, which is the same in each round because the time is fixed.
    fs::remove(*state->lastSaved());
  }
}

TEST_F(RecordingControlTest, AFailedMixKeepsTheUnmixedMovieAndRemovesThePartialFile) {
  h.finalize = failingFinalize;
  auto state = launched();
  start(*state);
  stop(*state);
  const fs::path unmixed = finished(" (unmixed)", "mov");
  // The finalizer did create this file before it threw, so its absence means that the state
  // removed it.
  EXPECT_FALSE(fs::exists(finished()));
  EXPECT_TRUE(fs::exists(unmixed));
  // The work movie itself was kept under the new name, so it still opens and has its system sound
  // track.
  EXPECT_EQ(soundTracks(unmixed), 1);
  EXPECT_TRUE(workMovies().empty());
  EXPECT_FALSE(state->lastSaved());
  EXPECT_EQ(state->errorMessage(),
            "Mixing the sound failed (The finished file could not be written.). The recording "
            "was saved with separate sound tracks: " + unmixed.filename().string());
  EXPECT_EQ(phases.back(), Phase::idle);
  EXPECT_EQ(h.releasedLocks, 1);
  // Only a finished file counts as last saved. After a failed mix there is none, and the command
  // does nothing.
  state->revealLastSaved();
  EXPECT_TRUE(h.revealed.empty());
}

TEST_F(RecordingControlTest, QuittingWhileSavingWaitsAndPressesAreIgnored) {
  bool release = false;
  // The finalizer captures the flag by reference and keeps the save open until the test sets it,
  // which gives the checks below a stable saving phase.
  h.finalize = [&release](fs::path source, fs::path output, std::function<void(double)> progress) {
    return slowFinalize(std::move(source), std::move(output), std::move(progress), &release);
  };
  h.inputs = {inputDevice(1, "desk", "Desk Mic")};
  auto state = launched();
  start(*state);
  // The task is kept, not awaited, so the test can go on beside it. No stop was pressed:
  // finishBeforeQuit() itself ends the recording and then waits for the save.
  QCoro::Task<> quitting = state->finishBeforeQuit();
  ASSERT_TRUE(waitUntil([&] { return state->phase() == Phase::saving; }));
  pump(300);
  EXPECT_FALSE(quitting.isReady());
  state->toggleRecording();  // ignored while saving
  // Counted before the device change, so that a capture opened because of the new microphone would
  // show as a difference.
  const size_t opens = h.micOpens.size();
  h.inputs.push_back(inputDevice(2, "usb", "USB Mic"));
  h.inputsChanged();  // while saving only the list changes
  pump(50);
  EXPECT_EQ(state->micDevices().size(), 2u);
  EXPECT_EQ(h.micOpens.size(), opens);
  EXPECT_EQ(state->phase(), Phase::saving);

  release = true;
  ASSERT_TRUE(waitUntil([&] { return quitting.isReady(); }));
  EXPECT_EQ(state->phase(), Phase::idle);
  EXPECT_TRUE(state->lastSaved());
  // Still the one show from the first start: the press made while saving did not begin a recording
  // later on.
  EXPECT_EQ(h.status.shows, 1);
}

TEST_F(RecordingControlTest, AnEngineFailureWhileRecordingStopsAndSaves) {
  auto state = launched();
  start(*state);
  // Calls the failure handler directly. The message is set at once, while the stop and the save
  // follow through the event loop.
  state->engineFailed(std::make_exception_ptr(PlatformError("display gone")));
  EXPECT_EQ(state->errorMessage(), "The recording stopped: display gone");
  EXPECT_EQ(state->phase(), Phase::recording);  // the stop runs in a task of its own
  ASSERT_TRUE(waitUntil([&] { return state->phase() == Phase::idle; }, 10000));
  EXPECT_TRUE(state->lastSaved());
  // The save succeeded, yet the reason for the stop must still be there for the user to read.
  EXPECT_EQ(state->errorMessage(), "The recording stopped: display gone");
}

TEST_F(RecordingControlTest, SettingsChangedWhileRecordingAreStoredButKeepTheCaptures) {
  h.displays = {{7, "Virtual-1", 1920, 1080, true}, {8, "HDMI-1", 2560, 1440, false}};
  h.inputs = {inputDevice(1, "desk", "Desk Mic")};
  auto state = launched();
  start(*state);
  const auto engine = state->engine();
  const auto mic = state->mic();
  ASSERT_TRUE(mic);
  state->setDisplayID(8);
  state->setMicSound({false, 0.6});
  // Time for the settings to be written and for a wrongly triggered engine restart or capture
  // change to happen before the checks.
  pump(300);
  EXPECT_EQ(h.storedSettings()["displayID"].toInteger(), 8);
  EXPECT_EQ(h.storedSettings()["micOn"].toBool(), false);
  EXPECT_EQ(state->engine(), engine);
  EXPECT_EQ(state->mic(), mic);  // switched off: gain 0, the capture stays
  // Counts the engines made since the launch, so one that was started and dropped again would be
  // noticed too.
  EXPECT_EQ(h.engines.size(), 1u);
  stop(*state);
}

// The recording runs with the microphone at 48000 Hz. Coming back at the same rate it gets a new
// capture; at 44100 Hz the old capture object stays in place, and the recording must still finish.
TEST_F(RecordingControlTest, AMicrophoneThatComesBackIsReattachedUnlessItsRateChanged) {
  for (double rate : {48000.0, 44100.0}) {
    SCOPED_TRACE(rate);
    LiveStateHarness fresh;
    fresh.inputs = {inputDevice(1, "desk", "Desk Mic")};
    auto state = fresh.make();
    run(state->launch());
    ASSERT_TRUE(fresh.settleEngine(*state));
    state->toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return state->phase() == Phase::recording; }));
    const auto before = state->mic();

    fresh.inputs = {};
    fresh.inputsChanged();
    pump(20);
    EXPECT_EQ(state->mic(), before);  // nothing to attach; the track goes on

    fresh.micRates["desk"] = rate;
    // The uid "desk" is the same but the index went from 1 to 5, so the device has to be
    // recognised by its uid.
    fresh.inputs = {inputDevice(5, "desk", "Desk Mic")};  // back under a new index
    fresh.inputsChanged();
    pump(20);
    const bool sameRate = rate == 48000.0;
    EXPECT_EQ(fresh.logged("Mikrofon visszakapcsolva felvétel közben: Desk Mic"), sameRate);
    EXPECT_EQ(state->mic() != before, sameRate);

    fresh.recordFrames(*state, 2);
    state->toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return state->phase() == Phase::idle; }, 10000));
  }
}

TEST_F(RecordingControlTest, TheCameraSoundThatComesBackIsReattached) {
  h.inputs = {inputDevice(1, "desk", "Desk Mic"), inputDevice(2, "cam", "Cam Mic")};
  auto state = launched();
  state->setMicUID("desk");
  state->setCameraSoundUID("cam");
  state->setCameraSound({true, 0.6});
  pump(20);
  start(*state);
  const auto before = state->cameraMic();
  ASSERT_TRUE(before);

  h.inputs = {inputDevice(1, "desk", "Desk Mic")};
  h.inputsChanged();
  pump(20);
  EXPECT_EQ(state->cameraMic(), before);  // nothing to attach; the track goes on
  h.inputs = {inputDevice(1, "desk", "Desk Mic"), inputDevice(6, "cam", "Cam Mic")};  // new index
  h.inputsChanged();
  pump(20);
  EXPECT_TRUE(h.logged("Kamera hangja visszakapcsolva felvétel közben: Cam Mic")) << h.logText();
  EXPECT_NE(state->cameraMic(), before);
  // A new capture in the state is not enough: the running engine has to hold the same one, or the
  // track would go on without its sound.
  EXPECT_EQ(state->engine()->counters().cameraMic, state->cameraMic());  // it feeds the track
  h.recordFrames(*state, 2);
  stop(*state);
}

// The microphone's chosen inputs, paired as stereo when the device has more than two; the
// camera's own sound: its first two channels as a pair, or its one channel centred.
TEST_F(RecordingControlTest, TheCapturesAreGivenTheirChannelsAndStereoPairs) {
  struct Case {
    const char* what;
    int micInputs;
    std::set<int> chosen;
    std::vector<int> micChannels;
    bool micPairs;
    int cameraInputs;
    std::vector<int> cameraChannels;
  };
  // The pair flag of the microphone follows the number of inputs the device has, not the number
  // chosen: one input of four still gives true, both inputs of a stereo device give false. For the
  // camera the flag is true in each case, and a four-input device is cut to channels 0 and 1.
  const Case cases[] = {
      {"stereo microphone, mono camera", 2, {0, 1}, {0, 1}, false, 1, {0}},
      {"four inputs, the second pair; stereo camera", 4, {2, 3}, {2, 3}, true, 2, {0, 1}},
      {"four inputs, one of them; four-input camera", 4, {1}, {1}, true, 4, {0, 1}},
      {"mono microphone", 1, {0}, {0}, false, 2, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveStateHarness fresh;
    fresh.inputs = {inputDevice(1, "mic", "Desk Mic", c.micInputs),
                    inputDevice(2, "cam", "Cam Mic", c.cameraInputs)};
    auto state = fresh.make();
    run(state->launch());
    state->setMicUID("mic");
    state->setMicChannels(c.chosen);
    state->setMicSound({true, 0.6});
    state->setCameraSoundUID("cam");
    state->setCameraSound({true, 0.6});
    pump(20);
    ASSERT_TRUE(state->mic());
    ASSERT_TRUE(state->cameraMic());
    EXPECT_EQ(state->mic()->channelSetup(), std::pair(c.micChannels, c.micPairs));
    EXPECT_EQ(state->cameraMic()->channelSetup(), std::pair(c.cameraChannels, true));
  }
}

TEST_F(RecordingControlTest, LayoutCommands) {
  // Not launched: the layout commands work on the stored layout and need no engine.
  auto state = h.make();
  struct Case {
    Layout::Corner from, to;
  };
  // The four cases form one full round, topLeft, topRight, bottomRight, bottomLeft and back to
  // topLeft.
  for (const Case& c : {Case{Layout::Corner::topLeft, Layout::Corner::topRight},
                        Case{Layout::Corner::topRight, Layout::Corner::bottomRight},
                        Case{Layout::Corner::bottomRight, Layout::Corner::bottomLeft},
                        Case{Layout::Corner::bottomLeft, Layout::Corner::topLeft}}) {
    Layout layout;
    layout.corner = c.from;
    // Off at first, so the check below shows that moving the small picture also switches it on.
    layout.pipOn = false;
    state->setLayout(layout);
    // Made after setLayout(), so only the two writes of nextCorner() are counted.
    SignalCount writes(state.get(), &LiveState::layoutChanged);
    state->nextCorner();
    EXPECT_EQ(writes.count(), 2);  // the corner, then the small picture on
    EXPECT_EQ(state->layout().corner, c.to);
    EXPECT_TRUE(state->layout().pipOn);
    EXPECT_EQ(h.storedSettings()["corner"].toString().toStdString(), textValue(c.to));
  }
  state->switchMain();
  EXPECT_EQ(state->layout().main, Layout::Main::camera);
  EXPECT_EQ(h.storedSettings()["main"].toString(), "camera");
  state->switchMain();
  EXPECT_EQ(state->layout().main, Layout::Main::screen);
}

TEST_F(RecordingControlTest, HotKeysStartNewTasksForTheirCommands) {
  auto grabber = std::make_shared<FakeKeyGrabber>();
  const auto press = [&grabber](uint32_t id) { ASSERT_TRUE(grabber->press(id)); };
  LiveServices services = h.services();
  // The grabber has to be in the services before the state is built, since the keys are there
  // right after construction.
  services.keyGrabber = grabber;
  LiveState state(services);
  EXPECT_EQ(state.hotKeyCount(), 3u);
  press(2);
  EXPECT_EQ(state.layout().main, Layout::Main::screen);  // not yet: a task of its own
  pump(20);
  EXPECT_EQ(state.layout().main, Layout::Main::camera);
  press(3);
  pump(20);
  // One step of the corner round: bottomLeft follows bottomRight, the corner a new layout starts
  // with.
  EXPECT_EQ(state.layout().corner, Layout::Corner::bottomLeft);
  // Key 1 is the recording key. Without an engine the start is refused, and the error message
  // proves that the command arrived.
  press(1);  // no engine yet
  pump(20);
  EXPECT_EQ(state.errorMessage(), "The picture is still starting. Try again in a moment.");
}

TEST_F(RecordingControlTest, ARecoveredRecordingBecomesTheLastSaved) {
  auto state = h.make();
  // Nothing to recover the first time, so the last saved file stays unset; the second call gets a
  // path and takes it over.
  run(state->recoverInterrupted());
  EXPECT_FALSE(state->lastSaved());
  h.recovered = "/home/u/Desktop/Orbelline Live 2026-12-16 at 09.00.00 (recovered).mp4";
  run(state->recoverInterrupted());
  EXPECT_EQ(state->lastSaved(),
            fs::path("/home/u/Desktop/Orbelline Live 2026-12-16 at 09.00.00 (recovered).mp4"));
}
