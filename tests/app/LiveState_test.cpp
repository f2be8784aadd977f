// The application state on fakes: sound settings, stored values and their fallbacks, remembered
// choices, change reactions, device discovery, the engine's (re)start and the sound captures.
#include "LiveStateHarness.h"

#include <QJsonArray>

using namespace orbelline;
using namespace orbelline::test;

namespace {

// Each TEST_F gets an h of its own. A test fills it before h.make(), because the state takes over
// the stored values as it is built; tests that walk a table use a separate harness for each row
// instead.
class LiveStateTest : public ::testing::Test {
 protected:
  LiveStateHarness h;
};

}  // namespace

// The slider maps to decibels on a straight line, with 0 dB at 0.6 and 60 dB per unit: 1.0 gives
// 0.4 × 60 = +24 dB, a gain of 10^(24/20) = 15.85. The text is rounded to whole decibels but the
// gain is not, so 0.605 reads "0 dB" with a gain of 10^(0.3/20) = 1.035. Near the bottom, as at
// 0.01, the line is left and the sound is off with a gain of 0, just as when the switch is off.
TEST(SoundSetting, GainAndDecibelText) {
  struct Case {
    bool on;
    double slider;
    const char* text;
    float gain;
  };
  for (const Case& c : {
           Case{true, 0.6, "0 dB", 1.0f},
           Case{true, 1.0, "+24 dB", 15.848932f},
           Case{true, 0.0, "OFF", 0.0f},
           Case{true, 0.01, "OFF", 0.0f},
           Case{true, 0.605, "0 dB", 1.0351422f},
           Case{true, 0.5, "-6 dB", 0.5011872f},
           Case{true, 0.7, "+6 dB", 1.9952623f},
           Case{false, 0.6, "OFF", 0.0f},
       }) {
    SCOPED_TRACE(std::to_string(c.slider) + (c.on ? " on" : " off"));
    const SoundSetting setting{c.on, c.slider};
    EXPECT_EQ(setting.decibels(), c.text);
    // The tolerance is tight enough to tell 1.0351 from the 1.0 that a gain taken from the rounded
    // text would give.
    EXPECT_NEAR(setting.gain(), c.gain, 1e-5);
  }
}

TEST_F(LiveStateTest, AFirstLaunchOnAnEmptyStoreHasTheDefaults) {
  auto state = h.make();
  // Comparing with Layout{} alone would follow a changed default unnoticed, so the next four lines
  // pin the fields by value.
  EXPECT_EQ(state->layout(), Layout{});
  EXPECT_EQ(state->layout().main, Layout::Main::screen);
  EXPECT_EQ(state->layout().corner, Layout::Corner::bottomRight);
  EXPECT_EQ(state->layout().size, Layout::Size::medium);
  EXPECT_TRUE(state->layout().pipOn);
  EXPECT_EQ(state->displayID(), 0u);
  EXPECT_EQ(state->outputHeight(), 1080);
  EXPECT_EQ(state->fps(), 30);
  EXPECT_EQ(state->cameraID(), "");
  for (const SoundSetting& s : {state->system(), state->micSound(), state->cameraSound()})
    EXPECT_EQ(s, (SoundSetting{true, 0.6}));
  EXPECT_EQ(state->micUID(), "");
  EXPECT_EQ(state->micChannels(), std::set<int>{0});
  EXPECT_EQ(state->cameraSoundUID(), "");
  EXPECT_EQ(state->pictureDelay(), 0);
  EXPECT_EQ(state->phase(), Phase::idle);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments; a
  // one-element list, as for micChannels above, does without them.
  EXPECT_EQ(state->systemLevels(), (std::vector<float>{0, 0}));
  // Both flags start out true although no camera has been looked for. The first turns false once a
  // refresh misses a chosen camera.
  EXPECT_TRUE(state->cameraConnected());
  EXPECT_TRUE(state->cameraReceiving());
  EXPECT_FALSE(state->errorMessage());
  // Reading the settings writes nothing.
  state->defaults().flush();
  // The flush comes first because a write still pending would also leave the file missing, and the
  // check would then prove nothing.
  EXPECT_FALSE(QFile::exists(h.settingsFile()));
}

// A stored value of the wrong JSON type, outside the accepted choices or out of range reads as the
// default; it is neither converted nor moved to the nearest choice. So fps 24 gives 30 although 25
// is nearer, fps "60" as text gives 30 too, and a display id of -1 gives 0, where a plain cast to
// 32 bits would give 4294967295.
TEST_F(LiveStateTest, StoredValuesAndTheirFallbacks) {
  struct Case {
    const char* key;
    QJsonValue stored;
    std::function<bool(const LiveState&)> expected;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"fps", 24, [](auto& s) { return s.fps() == 30; }, "fps 24 gives 30"},
      {"fps", 60, [](auto& s) { return s.fps() == 60; }, "fps 60 stays"},
      {"fps", 25, [](auto& s) { return s.fps() == 25; }, "fps 25 stays"},
      {"fps", "60", [](auto& s) { return s.fps() == 30; }, "fps as text"},
      {"fps", 60.5, [](auto& s) { return s.fps() == 30; }, "fps not whole"},
      {"outputHeight", 720, [](auto& s) { return s.outputHeight() == 1080; }, "720 gives 1080"},
      {"outputHeight", 2160, [](auto& s) { return s.outputHeight() == 2160; }, "2160 stays"},
      {"outputHeight", 1440, [](auto& s) { return s.outputHeight() == 1440; }, "1440 stays"},
      {"corner", "middle", [](auto& s) { return s.layout().corner == Layout::Corner::bottomRight; },
       "unknown corner"},
      {"corner", "topLeft", [](auto& s) { return s.layout().corner == Layout::Corner::topLeft; },
       "known corner"},
      {"main", "Camera", [](auto& s) { return s.layout().main == Layout::Main::screen; },
       "main is case-sensitive"},
      {"main", "camera", [](auto& s) { return s.layout().main == Layout::Main::camera; },
       "main camera"},
      {"pipSize", "huge", [](auto& s) { return s.layout().size == Layout::Size::medium; },
       "unknown size"},
      {"pipSize", "large", [](auto& s) { return s.layout().size == Layout::Size::large; },
       "large"},
      {"pipOn", 0, [](auto& s) { return s.layout().pipOn; }, "pipOn as a number"},
      {"pipOn", false, [](auto& s) { return !s.layout().pipOn; }, "pipOn false"},
      {"displayID", 4294967295.0, [](auto& s) { return s.displayID() == 4294967295u; },
       "largest display id"},
      {"displayID", 4294967296.0, [](auto& s) { return s.displayID() == 0; },
       "display id above 32 bits"},
      {"displayID", -1, [](auto& s) { return s.displayID() == 0; }, "negative display id"},
      {"displayID", true, [](auto& s) { return s.displayID() == 0; }, "display id as a boolean"},
      {"cameraID", 5, [](auto& s) { return s.cameraID().empty(); }, "camera id as a number"},
      {"systemOn", 1, [](auto& s) { return s.system().on; }, "a number is no boolean"},
      {"systemOn", false, [](auto& s) { return !s.system().on && s.system().slider == 0.6; },
       "off, slider separately"},
      {"micGain", true, [](auto& s) { return s.micSound().slider == 0.6; }, "gain as a boolean"},
      {"micGain", 1, [](auto& s) { return s.micSound().slider == 1.0; }, "whole gain"},
      {"cameraSoundGain", 0.25, [](auto& s) { return s.cameraSound().slider == 0.25; },
       "camera sound gain"},
      {"micUID", "alsa_input.usb", [](auto& s) { return s.micUID() == "alsa_input.usb"; },
       "microphone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A harness for each row keeps an earlier row's key out of this one's store. The settings have
    // to be in place before make(), which reads them.
    LiveStateHarness fresh;
    fresh.storeSettings(QJsonObject{{c.key, c.stored}});
    auto state = fresh.make();
    EXPECT_TRUE(c.expected(*state));
  }
}

TEST_F(LiveStateTest, RememberedChoicesPerCameraAndSetup) {
  // The camera's sound is filed under its name, so cameraNames has to lead from the stored id to
  // that name. The channel sets cover a device that has some of its saved channels, one that is
  // absent, and one that has none of them.
  h.storeSettings(QJsonObject{
      {"cameraID", "usb-1"},
      {"cameraNames", QJsonObject{{"usb-1", "DJI Osmo Pocket 3"}}},
      {"cameraSoundByCamera", QJsonObject{{"DJI Osmo Pocket 3", "none"}}},
      {"micChannelsByDevice", QJsonObject{{"two", QJsonArray{1, 3}},
                                          {"gone", QJsonArray{5, 7}},
                                          {"five", QJsonArray{5}}}},
  });
  // The last argument is the number of channels; left out, as for "two", it is 2.
  h.inputs = {inputDevice(1, "two", "Two Channels"), inputDevice(2, "five", "Mono", 1)};
  auto state = h.make();
  // Read by the camera's name, not its id.
  EXPECT_EQ(state->cameraSoundUID(), "none");
  EXPECT_EQ(state->pictureDelay(), 150);  // "osmo" in the remembered name

  // Launching brings in the input devices and with them the channel counts that limit the saved
  // sets read below. A device that is not listed has no count, so nothing is cut from its set.
  run(state->launch());
  EXPECT_EQ(state->savedChannels("two"), std::set<int>{1});       // 3 is beyond two channels
  EXPECT_EQ(state->savedChannels("five"), std::set<int>{0});      // nothing left: channel 0
  EXPECT_EQ(state->savedChannels("gone"), (std::set<int>{5, 7})); // not present: kept as saved
  EXPECT_EQ(state->savedChannels("never"), std::set<int>{0});

  // This refers to the state's own choices, so the value set below is seen at once. The id "x" has
  // no remembered name, which leaves the name passed in to decide the delay.
  RememberedChoices& choices = state->choices();
  EXPECT_EQ(choices.pictureDelay("x", "DJI Osmo Pocket 3"), 150);
  EXPECT_EQ(choices.pictureDelay("x", "FaceTime HD Camera"), 0);
  EXPECT_EQ(choices.pictureDelay("x", "OBS Virtual Camera"), 150);
  choices.store().setValue("pictureDelayByCamera", QJsonObject{{"DJI Osmo Pocket 3", 80}});
  // No name is passed, so the remembered name of usb-1 leads to the entry. Its 80 goes before the
  // 150 that "osmo" in the name would give.
  EXPECT_EQ(choices.pictureDelay("usb-1", ""), 80);  // the camera's own value first

  // With the microphone off and no camera sound, the voice is "no microphone".
  state->setMicSound({false, 0.6});
  // The key is the camera's name, then the uid of the voice device. The camera is not connected
  // here, so the name is the remembered one, and its sound is set to "none", which leaves no
  // device to stand in for the microphone.
  EXPECT_EQ(state->syncKey(), "DJI Osmo Pocket 3|no microphone");
  state->setMicSound({true, 0.6});
  EXPECT_EQ(state->syncKey(), "DJI Osmo Pocket 3|two");
}

// The delay belongs to the pair of camera and voice device. Changing either one loads the delay of
// the new pair, and loading must not store anything, or a default would later pass for the user's
// own choice.
TEST_F(LiveStateTest, APictureDelayIsRememberedForTheSetupOnlyWhenTheUserSetsIt) {
  h.cameras = {cameraDevice("usb-1", "Desk Cam")};
  h.inputs = {inputDevice(1, "voice", "Voice Mic")};
  auto state = h.make();
  run(state->launch());
  EXPECT_EQ(state->cameraID(), "usb-1");
  EXPECT_FALSE(state->defaults().contains("soundSyncBySetup"));  // the default is not written
  state->setPictureDelay(120);
  // The stored key joins the camera's name and the microphone's uid, so the entry still fits when
  // the camera returns under another id.
  EXPECT_EQ(h.storedSettings()["soundSyncBySetup"].toObject()["Desk Cam|voice"].toDouble(), 120);
  // Another voice device gets its own value; coming back restores the first.
  h.inputs.push_back(inputDevice(2, "other", "Other Mic"));
  h.inputsChanged();
  // The event loop has to run so that the state takes in the changed device list before the new
  // microphone is chosen.
  pump(20);
  state->setMicUID("other");
  // Nothing is stored for "Desk Cam|other" and the name Desk Cam suggests no delay, so the 120 of
  // the other voice must not linger.
  EXPECT_EQ(state->pictureDelay(), 0);
  state->setMicUID("voice");
  EXPECT_EQ(state->pictureDelay(), 120);
  // One entry shows that the two microphone changes only loaded their delays: the 0 for "other"
  // was not written.
  EXPECT_EQ(h.storedSettings()["soundSyncBySetup"].toObject().size(), 1);
  // A voice taken from the camera itself is in step with the picture.
  h.cameras = {cameraDevice("usb-2", "Osmo Cam")};
  // The device's name contains the camera's name, which is how it is recognised as the camera's
  // own microphone.
  h.inputs.push_back(inputDevice(3, "osmo-mic", "Osmo Cam Audio"));
  h.inputsChanged();
  pump(20);
  // The camera list was replaced without a plug event, so the refresh has to be asked for before
  // usb-2 can be chosen by name.
  state->refreshCameras();
  state->setCameraID("usb-2");
  EXPECT_EQ(state->pictureDelay(), 150);  // the microphone is the voice: by the camera's name
  state->setMicSound({false, 0.6});
  // With the microphone off, the voice is taken from the camera sound device, which is found
  // automatically because nothing was chosen for this camera.
  EXPECT_EQ(state->voiceDevice()->uid, "osmo-mic");
  // The delay is loaded explicitly here, after the switch has changed which device is the voice.
  // It becomes 0 because sound and picture now come from the same camera, although the camera's
  // name alone would still give 150.
  state->loadSync();
  EXPECT_EQ(state->pictureDelay(), 0);
}

// The setters differ: the camera id signals each write but stores only a changed value, while the
// layout is stored even when it is the same. Merging the two behaviours would break one half of
// this test.
TEST_F(LiveStateTest, ChangeReactionsRunOnEveryWriteOrOnlyOnAChange) {
  auto state = h.make();
  SignalCount cameraSignals(state.get(), &LiveState::cameraIDChanged);
  state->setCameraID("");
  EXPECT_EQ(cameraSignals.count(), 1);  // notified on every write
  EXPECT_FALSE(h.storedSettings().contains("cameraID"));  // but nothing stored: not changed

  // The layout equals the default and was never stored, so finding all four keys afterwards shows
  // that the write does not depend on a change.
  state->setLayout(state->layout());
  EXPECT_EQ(h.storedSettings()["main"].toString(), "screen");
  EXPECT_EQ(h.storedSettings()["corner"].toString(), "bottomRight");
  EXPECT_EQ(h.storedSettings()["pipSize"].toString(), "medium");
  EXPECT_EQ(h.storedSettings()["pipOn"].toBool(), true);
  state->defaults().remove("corner");
  state->setLayout(state->layout());  // the same layout again is stored again
  EXPECT_EQ(h.storedSettings()["corner"].toString(), "bottomRight");

  state->setSystem({false, 0.3});
  EXPECT_EQ(h.storedSettings()["systemOn"].toBool(), false);
  EXPECT_EQ(h.storedSettings()["systemGain"].toDouble(), 0.3);
  // The id is stored as given, though no such display is listed; matching it against the real
  // displays is left to refreshDisplays().
  state->setDisplayID(42);
  EXPECT_EQ(h.storedSettings()["displayID"].toInteger(), 42);

  SignalCount errors(state.get(), &LiveState::errorMessageChanged);
  state->setErrorMessage("Something failed.");
  state->setErrorMessage(std::nullopt);
  // Setting and clearing the message each signal once, so a view can also take the message away.
  EXPECT_EQ(errors.count(), 2);
  EXPECT_TRUE(h.logged("HIBA: Something failed."));
}

// The JSON breaks off after "main", so the whole file is dropped: even the complete fps entry of
// 60 is not used and the default 30 holds. The file itself is renamed and kept, not overwritten.
TEST_F(LiveStateTest, ACorruptSettingsFileIsSetAsideAndTheDefaultsHold) {
  // QFile does not create missing directories, and no state has been made yet that could have done
  // it.
  std::filesystem::create_directories(h.home.path() / "config");
  {
    // The inner block closes the file, and so writes out its buffer, before the state reads it.
    QFile file(h.settingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"fps\": 60, \"main\": ");
  }
  auto state = h.make();
  EXPECT_EQ(state->fps(), 30);
  EXPECT_EQ(state->layout().main, Layout::Main::screen);
  EXPECT_TRUE(h.loggedStartingWith("Beállítások olvashatatlanok"));
  int aside = 0;
  // rfind with position 0 tests for a prefix, so whatever follows "unreadable-" in the name does
  // not matter. Each match adds 1, and exactly one such file may exist.
  for (const auto& entry : std::filesystem::directory_iterator(h.home.path() / "config"))
    aside += entry.path().filename().string().rfind("settings.json.unreadable-", 0) == 0;
  EXPECT_EQ(aside, 1);
}

// A change of display, height or frame rate stops the engine at once, but the new start waits a
// while. Changes that arrive during that wait go into the same start, so the picture is not
// rebuilt three times.
TEST_F(LiveStateTest, ThreeQuickChangesStartOneEngineWithAllOfThem) {
  // The fields are id, name, width, height and whether this is the main display. Nothing is
  // stored, so launching settles on display 7.
  h.displays = {{7, "Virtual-1", 1920, 1080, true}, {8, "HDMI-1", 2560, 1440, false}};
  auto state = h.make();
  run(state->launch());
  ASSERT_TRUE(h.settleEngine(*state));
  // This asserts, because the next line indexes the list and must not run when it is empty. The
  // list records engines as they are made; it does not shrink when one is shut down.
  ASSERT_EQ(h.engines.size(), 1u);
  EXPECT_EQ(h.engines[0].displayID, 7u);
  EXPECT_TRUE(h.loggedStartingWith("Élő kép indult: 1920×1080 @ 30, kamera: nincs"));

  state->setDisplayID(8);
  EXPECT_FALSE(state->engine());  // shut down at the first change
  // The wait before a start has to outlast these 50 ms pauses, or the first change would get an
  // engine of its own.
  pump(50);
  state->setOutputHeight(1440);
  pump(50);
  state->setFps(60);
  ASSERT_TRUE(h.settleEngine(*state));
  // The extra time would let a second, surplus start show itself; without it the count of 2 could
  // be read too early.
  pump(300);
  ASSERT_EQ(h.engines.size(), 2u);
  EXPECT_EQ(h.engines[1].displayID, 8u);
  EXPECT_EQ(h.engines[1].outputHeight, 1440);
  EXPECT_EQ(h.engines[1].fps, 60);
  EXPECT_TRUE(h.logged("Élő kép indult: 2560×1440 @ 60, kamera: nincs"));
}

// An empty display list has two readings. With screen capture allowed it is an error to show;
// without it, the permission notice appears and no error message is set beside it.
TEST_F(LiveStateTest, WithoutADisplayTheStartFailsOrAsksForScreenCapture) {
  for (bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "screen capture allowed" : "not allowed");
    LiveStateHarness fresh;
    fresh.displays = {};
    fresh.screenAllowed = allowed;
    auto state = fresh.make();
    run(state->launch());
    // The start is delayed, so it needs time to be tried and to fail before its outcome is
    // checked.
    pump(300);
    EXPECT_FALSE(state->engine());
    EXPECT_EQ(state->needsScreenPermission(), !allowed);
    if (allowed) {
      EXPECT_EQ(state->errorMessage(), "The picture could not be started: No display found.");
      EXPECT_TRUE(fresh.logged("HIBA: The picture could not be started: No display found."));
    } else {
      EXPECT_FALSE(state->errorMessage());
    }
  }
}

TEST_F(LiveStateTest, TheScreenIsAskedForAtLaunchAndAgainFromTheNotice) {
  h.screenAllowed = false;
  auto state = h.make();
  run(state->launch());
  pump(300);
  // Each entry is one request, and its value says whether the remembered choice is to be ignored.
  // Launching asks once, with false.
  EXPECT_EQ(h.screenRequests, std::vector<bool>{false});  // the remembered choice may answer
  EXPECT_TRUE(state->needsScreenPermission());
  EXPECT_TRUE(h.engines.empty());
  // "Open Settings": the dialog again, ignoring the remembered choice; granted, the picture starts.
  h.requestGrantsScreen = true;
  run(state->askForScreenAgain());
  pump(300);
  EXPECT_EQ(h.screenRequests, (std::vector<bool>{false, true}));
  EXPECT_FALSE(state->needsScreenPermission());
  // The list was empty until now, so this is the first engine: the granted request starts the
  // picture without a new launch.
  ASSERT_EQ(h.engines.size(), 1u);
}

// The stored display 99 is not listed, so the choice goes to the display marked as main, not to
// the first one in the list.
TEST_F(LiveStateTest, DisplaysAreSettledOnTheMainDisplayAndNamedWithEvenSizes) {
  h.displays = {{3, "DP-1", 1365, 767, false}, {4, "", 3024, 1964, true}};
  h.storeSettings(QJsonObject{{"displayID", 99}});
  auto state = h.make();
  run(state->refreshDisplays());
  EXPECT_EQ(state->displayID(), 4u);
  // Odd sizes are rounded down to even ones: 1365×767 is shown as 1364×766. An empty name, as on
  // the next line, is replaced by "Display".
  EXPECT_EQ(state->displayName(h.displays[0]), "DP-1 (1364×766)");
  EXPECT_EQ(state->displayName(h.displays[1]), "Display (3024×1964)");
  // A failed query is taken as a missing permission and must not empty the list that the user is
  // choosing from.
  h.displaysFail = true;
  run(state->refreshDisplays());
  EXPECT_TRUE(state->needsScreenPermission());
  EXPECT_EQ(state->displays().size(), 2u);  // the list stays as it was
  pump(300);                                // the restart of the display change
}

TEST_F(LiveStateTest, TheFirstLaunchChoosesACameraOnce) {
  struct Case {
    std::vector<std::string> names;
    // No value means that the key was never stored, so a camera is chosen automatically. An empty
    // text is a stored choice of no camera and must be kept.
    std::optional<QString> stored;
    std::string chosen;
  };
  // The choice goes by name before position: Camo wins although it is listed last, and OBS wins
  // over a FaceTime camera listed ahead of it.
  for (const Case& c : {
           Case{{"FaceTime HD Camera", "OBS Virtual Camera"}, std::nullopt, "OBS Virtual Camera"},
           Case{{"FaceTime HD Camera", "OBS Virtual Camera", "Camo Camera"}, std::nullopt,
                "Camo Camera"},
           Case{{"FaceTime HD Camera", "USB Cam"}, std::nullopt, "FaceTime HD Camera"},
           Case{{"FaceTime HD Camera", "OBS Virtual Camera"}, QString(""), ""},
           Case{{}, std::nullopt, ""},
       }) {
    SCOPED_TRACE(c.chosen);
    LiveStateHarness fresh;
    for (size_t i = 0; i < c.names.size(); ++i)
      fresh.cameras.push_back(cameraDevice("id-" + std::to_string(i), c.names[i]));
    if (c.stored) fresh.storeSettings(QJsonObject{{"cameraID", *c.stored}});
    auto state = fresh.make();
    state->refreshCameras();
    EXPECT_EQ(state->cameraName(), c.chosen.empty() ? "The camera" : c.chosen);
    // The log line joins the names with ", ". With no cameras nothing follows the colon and space,
    // and the line is still written.
    std::string names;
    for (const auto& n : c.names) names += (names.empty() ? "" : ", ") + n;
    EXPECT_TRUE(fresh.logged("Kamerák: " + names));
    // What the camera's choice has set going gets time to run out before the state and its fakes
    // are destroyed.
    pump(250);
  }
}

// The camera is recognised by name when it returns under a new id. Pulling it out keeps both the
// chosen id and the running engine; only the return costs a restart, since the engine has to take
// up the camera again.
TEST_F(LiveStateTest, UnpluggingTheChosenCameraAndItsReturnUnderANewId) {
  h.cameras = {cameraDevice("usb-1", "Desk Cam")};
  auto state = h.make();
  run(state->launch());
  ASSERT_TRUE(h.settleEngine(*state));
  EXPECT_EQ(h.engines.back().camera, "Desk Cam");
  EXPECT_TRUE(h.logged("Élő kép indult: 1920×1080 @ 30, kamera: Desk Cam"));

  // The list is changed before the event is sent because the reaction looks at the cameras present
  // at that moment. In the event, false stands for removal and true for arrival.
  h.cameras = {};
  h.cameraDevices->plug({false, CameraDevice{"usb-1", "Desk Cam", "/dev/video0"}});
  EXPECT_TRUE(h.logged("Kamera lekapcsolódott: Desk Cam"));
  EXPECT_FALSE(state->cameraConnected());
  EXPECT_EQ(state->cameraID(), "usb-1");
  EXPECT_TRUE(state->engine());  // the engine runs on without a camera
  EXPECT_EQ(h.engines.size(), 1u);

  h.cameras = {cameraDevice("usb-9", "Desk Cam")};
  h.cameraDevices->plug({true, CameraDevice{"usb-9", "Desk Cam", "/dev/video2"}});
  // The chosen id moves from usb-1 to usb-9 by itself, because both carry the name "Desk Cam".
  EXPECT_EQ(state->cameraID(), "usb-9");
  EXPECT_TRUE(state->cameraConnected());
  ASSERT_TRUE(h.settleEngine(*state));
  EXPECT_EQ(h.engines.size(), 2u);
  EXPECT_EQ(h.engines.back().camera, "Desk Cam");

  // A node that is no camera only refreshes the list.
  h.cameraDevices->plug({true, std::nullopt});
  EXPECT_EQ(h.engines.size(), 2u);
}

// Only an id is stored, with no remembered name for it, so a general wording stands in and the raw
// id is not shown to the user.
TEST_F(LiveStateTest, ACameraNeverSeenIsCalledTheCamera) {
  h.storeSettings(QJsonObject{{"cameraID", "usb-gone"}});
  auto state = h.make();
  state->refreshCameras();
  EXPECT_EQ(state->cameraName(), "The camera");
  EXPECT_FALSE(state->cameraConnected());
}

// A refused camera is not a reason to lose the screen picture: the engine starts with an empty
// camera name while the message explains what is missing.
TEST_F(LiveStateTest, ACameraThatMayNotBeUsedIsReportedAndTheEngineRunsWithout) {
  h.cameras = {cameraDevice("usb-1", "Desk Cam")};
  h.cameraAllowed = false;
  auto state = h.make();
  run(state->launch());
  ASSERT_TRUE(h.settleEngine(*state));
  EXPECT_EQ(state->errorMessage(),
            "Camera access is turned off. Allow your user to use the camera (the video group), "
            "then try again.");
  EXPECT_EQ(h.engines.back().camera, "");
}

TEST_F(LiveStateTest, AnEngineFailureWhileIdleRestartsIt) {
  auto state = h.make();
  run(state->launch());
  ASSERT_TRUE(h.settleEngine(*state));
  // The failure is passed in directly, as an exception pointer like the one an engine's own thread
  // could hand over. Its text ends up in the log.
  state->engineFailed(std::make_exception_ptr(PlatformError("display gone")));
  EXPECT_TRUE(h.logged("Élő kép leállt: display gone"));
  EXPECT_FALSE(state->engine());
  ASSERT_TRUE(h.settleEngine(*state));
  EXPECT_EQ(h.engines.size(), 2u);
  // While idle nothing is lost by a restart, so the failure is logged and no message is shown.
  EXPECT_FALSE(state->errorMessage());
}

TEST_F(LiveStateTest, ADefaultOutputChangeRestartsTheEngine) {
  auto state = h.make();
  run(state->launch());
  ASSERT_TRUE(h.settleEngine(*state));
  h.defaultOutputChanged();
  EXPECT_TRUE(state->engine());  // in a task of its own
  pump(20);
  // The engine is gone only after the event loop has run; the check before the pump shows that the
  // notification itself does not stop it.
  EXPECT_FALSE(state->engine());
  ASSERT_TRUE(h.settleEngine(*state));
  EXPECT_EQ(h.engines.size(), 2u);
}

// The Camo device is listed first and still passed over in favour of "desk". Both saved channels,
// 2 and 3, exist on its four channels, so neither is dropped.
TEST_F(LiveStateTest, LaunchSettlesTheMicrophonePassingOverACamoDevice) {
  h.inputs = {inputDevice(1, "camo", "Camo Microphone"), inputDevice(2, "desk", "Desk Mic", 4)};
  h.storeSettings(QJsonObject{{"micChannelsByDevice", QJsonObject{{"desk", QJsonArray{2, 3}}}}});
  auto state = h.make();
  run(state->launch());
  EXPECT_EQ(state->micUID(), "desk");
  EXPECT_EQ(state->micChannels(), (std::set<int>{2, 3}));
  EXPECT_TRUE(state->mic());
  // The automatic choice is stored as well, so the next start finds it like one made by the user.
  EXPECT_EQ(h.storedSettings()["micUID"].toString(), "desk");
  pump(250);
}

TEST_F(LiveStateTest, TheCameraSoundDeviceAndItsCapture) {
  h.cameras = {cameraDevice("usb-1", "Brio Webcam")};
  // "Brio Webcam Audio" contains the camera's name, which makes it the automatic camera sound
  // device while "desk" becomes the microphone.
  h.inputs = {inputDevice(1, "desk", "Desk Mic"), inputDevice(2, "brio", "Brio Webcam Audio", 1)};
  auto state = h.make();
  run(state->launch());
  EXPECT_EQ(state->micUID(), "desk");
  ASSERT_TRUE(state->cameraSoundDevice());
  EXPECT_EQ(state->cameraSoundDevice()->uid, "brio");  // automatic: the camera's own microphone
  EXPECT_TRUE(state->cameraMic());

  // "none" switches the camera's sound off for this camera, unlike an empty value, which leaves
  // the choice automatic. It is filed under the camera's name.
  state->setCameraSoundUID("none");
  EXPECT_FALSE(state->cameraSoundDevice());
  EXPECT_FALSE(state->cameraMic());
  EXPECT_EQ(h.storedSettings()["cameraSoundByCamera"].toObject()["Brio Webcam"].toString(), "none");

  // The same device as the switched-on microphone is opened once, as the microphone.
  const size_t opens = h.micOpens.size();
  state->setCameraSoundUID("desk");
  EXPECT_TRUE(state->cameraSoundIsMic());
  EXPECT_FALSE(state->cameraMic());
  // The count is compared with the one taken before the change, so a second opening of "desk"
  // would show here.
  EXPECT_EQ(h.micOpens.size(), opens);
  state->setMicSound({false, 0.6});  // idle: the microphone closes
  EXPECT_FALSE(state->mic());
  // Once the microphone has let go of "desk", the camera sound has no capture to share, and the
  // restart opens the device for itself.
  state->restartCameraSound();
  EXPECT_TRUE(state->cameraMic());
  EXPECT_EQ(h.micOpens.back(), "desk");

  // A camera sound that cannot be opened is logged, not shown.
  h.micFails.insert("brio");
  state->setCameraSoundUID("brio");
  EXPECT_FALSE(state->cameraMic());
  EXPECT_TRUE(h.logged("Kamera hangja nem indult: The audio input is not available."));
  EXPECT_FALSE(state->errorMessage());
  pump(250);
}

// The same failure as for the camera sound above, but here it becomes the error message, since the
// microphone is the main voice.
TEST_F(LiveStateTest, AMicrophoneThatCannotOpenIsShown) {
  h.inputs = {inputDevice(1, "desk", "Desk Mic")};
  h.micFails.insert("desk");
  auto state = h.make();
  run(state->launch());
  EXPECT_FALSE(state->mic());
  EXPECT_EQ(state->errorMessage(), "The audio input is not available.");
  pump(250);
}

TEST_F(LiveStateTest, DeviceListChangesWhileIdleFollowTheChosenMicrophone) {
  h.inputs = {inputDevice(1, "desk", "Desk Mic"), inputDevice(2, "virtual", "Virtual Sink Mic", 4)};
  h.storeSettings(QJsonObject{{"micUID", "desk"},
                              {"micChannelsByDevice", QJsonObject{{"virtual", QJsonArray{1}}}}});
  auto state = h.make();
  run(state->launch());
  EXPECT_EQ(state->micUID(), "desk");
  const size_t opens = h.micOpens.size();

  h.inputs = {inputDevice(2, "virtual", "Virtual Sink Mic", 4)};  // the chosen one is unplugged
  h.inputsChanged();
  pump(20);
  // The saved channels come along with the new device: channel 1 was stored for "virtual", not the
  // default 0.
  EXPECT_EQ(state->micUID(), "virtual");  // the first listed device, even a virtual one
  EXPECT_EQ(state->micChannels(), std::set<int>{1});
  EXPECT_GT(h.micOpens.size(), opens);
  EXPECT_EQ(h.micOpens.back(), "virtual");

  h.inputs = {};
  h.inputsChanged();
  pump(20);
  EXPECT_FALSE(state->mic());
  // The levels go back to two zeros, so the meter does not stay at the last value of a closed
  // microphone.
  EXPECT_EQ(state->micLevels(), (std::vector<float>{0, 0}));
  pump(250);
}
