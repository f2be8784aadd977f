// The remembered choices on their own: the keys they are stored under, what a missing or odd
// value reads as, the maps by camera and microphone, and the sound sync's choice of delay.
#include "app/RememberedChoices.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "BenchEnv.h"

using namespace orbelline;

namespace {

// The tests write through one RememberedChoices and read through another on the same file, so they
// check what reaches the disk and not what an object still holds in memory.
class RememberedChoicesTest : public ::testing::Test {
 protected:
  // A fresh store on a file of its own, filled with values.
  RememberedChoices make(const QJsonObject& values = {}) {
    {
      // The inner block ends this object before the file is opened again; otherwise the second one
      // could read it before the last write is done.
      RememberedChoices choices(path());
      for (auto it = values.begin(); it != values.end(); ++it) choices.store().setValue(it.key(), *it);
    }  // the store's last write is finished when it goes
    return RememberedChoices(path());  // read back as at a start
  }
  QString path() const { return QString::fromStdString((dir.path() / "settings.json").string()); }

  test::ScopedHome home;
  test::TempDir dir;
};

}  // namespace

// A row gives the stored keys and a check on the result of read(). Each key falls back by itself:
// a missing or odd one takes its default and leaves its neighbours as stored.
TEST_F(RememberedChoicesTest, ReadsEachChoiceOrItsDefault) {
  struct Case {
    const char* name;
    QJsonObject stored;
    std::function<void(const RememberedChoices::Stored&)> check;
  };
  const std::vector<Case> cases = {
      {"nothing stored", {}, [](const auto& s) {
         EXPECT_EQ(s.layout.main, Layout::Main::screen);
         EXPECT_EQ(s.layout.corner, Layout::Corner::bottomRight);
         EXPECT_EQ(s.layout.size, Layout::Size::medium);
         EXPECT_TRUE(s.layout.pipOn);
         EXPECT_EQ(s.displayID, 0u);
         EXPECT_EQ(s.outputHeight, 1080);
         EXPECT_EQ(s.fps, 30);
         EXPECT_EQ(s.cameraID, "");
         EXPECT_EQ(s.system, (SoundSetting{true, 0.6}));
         EXPECT_EQ(s.mic, (SoundSetting{true, 0.6}));
         EXPECT_EQ(s.cameraSound, (SoundSetting{true, 0.6}));
         EXPECT_EQ(s.pictureDelay, 0);
       }},
      {"every key", {{"main", "camera"}, {"corner", "topLeft"}, {"pipSize", "large"},
                     {"pipOn", false}, {"displayID", 4294967295LL}, {"outputHeight", 2160},
                     {"fps", 60}, {"cameraID", "usb-1"}, {"systemOn", false},
                     {"systemGain", 0.25}, {"micGain", 1.0}, {"cameraSoundOn", false},
                     {"micUID", "mic-a"}},
       [](const auto& s) {
         EXPECT_EQ(s.layout.main, Layout::Main::camera);
         EXPECT_EQ(s.layout.corner, Layout::Corner::topLeft);
         EXPECT_EQ(s.layout.size, Layout::Size::large);
         EXPECT_FALSE(s.layout.pipOn);
         // 4294967295 is 2^32 − 1, the largest id that fits in 32 bits; the row further down
         // stores one more and gets 0.
         EXPECT_EQ(s.displayID, 4294967295u);
         EXPECT_EQ(s.outputHeight, 2160);
         EXPECT_EQ(s.fps, 60);
         EXPECT_EQ(s.cameraID, "usb-1");
         EXPECT_EQ(s.system, (SoundSetting{false, 0.25}));
         // Only the gain was stored for the microphone, so its switch keeps the default. The
         // camera sound below is the reverse: its switch was stored and its slider stays at 0.6.
         EXPECT_EQ(s.mic, (SoundSetting{true, 1.0}));
         EXPECT_EQ(s.cameraSound, (SoundSetting{false, 0.6}));
         EXPECT_EQ(s.micUID, "mic-a");
       }},
      {"values out of range", {{"main", "sideways"}, {"corner", 3}, {"displayID", -1},
                               {"outputHeight", 720}, {"fps", 24}, {"pipOn", "yes"}},
       [](const auto& s) {
         EXPECT_EQ(s.layout.main, Layout::Main::screen);
         EXPECT_EQ(s.layout.corner, Layout::Corner::bottomRight);
         EXPECT_TRUE(s.layout.pipOn);
         EXPECT_EQ(s.displayID, 0u);
         EXPECT_EQ(s.outputHeight, 1080);
         EXPECT_EQ(s.fps, 30);
       }},
      {"a display id beyond 32 bits", {{"displayID", 4294967296LL}},
       [](const auto& s) { EXPECT_EQ(s.displayID, 0u); }},
      {"the camera's microphone and delay by its remembered name",
       {{"cameraID", "usb-9"}, {"cameraNames", QJsonObject{{"usb-9", "DJI Osmo Pocket 3"}}},
        {"cameraSoundByCamera", QJsonObject{{"DJI Osmo Pocket 3", "osmo-mic"}}}},
       [](const auto& s) {
         EXPECT_EQ(s.cameraSoundUID, "osmo-mic");
         // The 150 comes from "Osmo" in the remembered name; no delay is stored for this camera or
         // its setup.
         EXPECT_EQ(s.pictureDelay, 150);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one directory, and make() adds keys to whatever the file holds, so a leftover
    // file would carry an earlier row's values into this one.
    std::filesystem::remove(dir.path() / "settings.json");
    c.check(make(c.stored).read());
  }
}

TEST_F(RememberedChoicesTest, WritesUnderTheKeysAndReadsThemBackAfterARestart) {
  {
    RememberedChoices choices(path());
    choices.saveLayout({Layout::Main::camera, Layout::Corner::topRight, Layout::Size::small, false});
    choices.saveDisplayID(7);
    choices.saveOutputHeight(1440);
    choices.saveFps(25);
    choices.saveCameraID("usb-1");
    // The text is the start of the key: "mic" gives micOn and micGain, which are read back below.
    choices.saveSound({false, 0.3}, "mic");
    choices.saveMicUID("mic-a");
    // The set is sorted, so {3, 1} is stored as the array 1, 3.
    choices.saveChannels("mic-a", {3, 1});
    choices.saveChannels("mic-b", {0});
    // The name has to be remembered before the camera's sound is saved, because the next call is
    // given only the id and files the device under the name.
    choices.rememberCameraNames({{"usb-1", "Desk Cam"}});
    choices.saveCameraSound("usb-1", "desk-mic");  // under the camera's name
    choices.saveSync("Desk Cam|mic-a", 120);
    choices.saveSync("Desk Cam|mic-b", std::nan(""));  // not a number: not stored
    // The writes have to be on disk before the second object opens the same file.
    choices.store().flush();
  }
  RememberedChoices again(path());
  const SettingsStore& store = again.store();
  EXPECT_EQ(store.textValue("main"), QString("camera"));
  EXPECT_EQ(store.textValue("corner"), QString("topRight"));
  EXPECT_EQ(store.textValue("pipSize"), QString("small"));
  EXPECT_EQ(store.boolValue("pipOn"), false);
  EXPECT_EQ(store.boolValue("micOn"), false);
  EXPECT_EQ(store.doubleValue("micGain"), 0.3);
  EXPECT_EQ(store.value("micChannelsByDevice").toObject()["mic-a"].toArray(), (QJsonArray{1, 3}));
  EXPECT_EQ(store.value("cameraSoundByCamera").toObject()["Desk Cam"].toString(), "desk-mic");
  // Comparing the whole object also shows that the entry with no valid number left no key behind,
  // not even an empty one.
  EXPECT_EQ(store.value("soundSyncBySetup").toObject(), (QJsonObject{{"Desk Cam|mic-a", 120}}));

  const auto s = again.read();
  EXPECT_EQ(s.displayID, 7u);
  EXPECT_EQ(s.outputHeight, 1440);
  EXPECT_EQ(s.fps, 25);
  EXPECT_EQ(s.cameraSoundUID, "desk-mic");
  // Without a limit the full saved set comes back, as for a device that is not connected.
  EXPECT_EQ(again.channels("mic-a", std::nullopt), (std::set<int>{1, 3}));
  // Names seen before stay when other cameras are seen.
  EXPECT_EQ(again.rememberCameraNames({{"usb-2", "Other"}}).size(), 2u);
  EXPECT_EQ(again.cameraName("usb-1"), "Desk Cam");
}

// The limit is a channel count, so with 2 only channels 0 and 1 are valid and {1, 3} becomes {1}.
// The result is never empty in these rows: when nothing is left, saved or known, channel 0 is
// used, so a capture has something to record.
TEST_F(RememberedChoicesTest, ChannelsKeepOnlyWhatTheDeviceHas) {
  auto choices = make({{"micChannelsByDevice",
                        QJsonObject{{"two", QJsonArray{1, 3}}, {"odd", QJsonArray{-1, 2}},
                                    {"none", QJsonArray{}}}}});
  struct Case {
    const char* uid;
    std::optional<size_t> limit;
    std::set<int> expected;
  };
  for (const Case& c : std::vector<Case>{{"two", 2, {1}},
                                         {"two", 1, {0}},  // nothing left: channel 0
                                         {"two", std::nullopt, {1, 3}},
                                         {"odd", std::nullopt, {2}},  // below 0 names no channel
                                         {"none", std::nullopt, {0}},
                                         {"never", 4, {0}}}) {
    SCOPED_TRACE(c.uid);
    EXPECT_EQ(choices.channels(c.uid, c.limit), c.expected);
  }
}

// The delay is looked up in a fixed order: the value stored for camera and voice, then 0 if the
// voice is the connected camera's own microphone, then the value stored for the camera, then 150
// for a name known as an action camera, and finally 0. A stored setup wins even over the camera's
// own microphone, because the user set it.
TEST_F(RememberedChoicesTest, TheSyncDelayComesFromTheSetupThenTheCameraItself) {
  auto choices = make({{"cameraNames", QJsonObject{{"usb-1", "Desk Cam"}, {"usb-2", "GoPro"}}},
                       {"soundSyncBySetup", QJsonObject{{"Desk Cam|voice", 95},
                                                        {"Desk Cam|no microphone", 40}}},
                       {"pictureDelayByCamera", QJsonObject{{"Desk Cam", 20}}}});
  struct Case {
    const char* name;
    std::string cameraID;
    // An empty cameraName means that the camera is not connected. Its remembered name is then
    // still used for the lookups, but the rule for its own microphone does not apply: "cam-mic"
    // gives 20 and not 0.
    std::optional<std::string> cameraName, voice, camerasOwnMic;
    double expected;
  };
  const std::vector<Case> cases = {
      {"remembered for the camera and voice", "usb-1", "Desk Cam", "voice", std::nullopt, 95},
      {"remembered with no voice", "usb-1", "Desk Cam", std::nullopt, std::nullopt, 40},
      {"the setup wins over the camera's own microphone", "usb-1", "Desk Cam", "voice", "voice", 95},
      {"the camera's own microphone", "usb-1", "Desk Cam", "cam-mic", "cam-mic", 0},
      {"another voice: the camera's own delay", "usb-1", "Desk Cam", "other", "cam-mic", 20},
      {"a camera not connected: its own delay", "usb-1", std::nullopt, "cam-mic", "cam-mic", 20},
      {"an action camera by its name", "usb-2", "GoPro", "other", std::nullopt, 150},
      {"an action camera by its remembered name", "usb-2", std::nullopt, "other", std::nullopt, 150},
      {"an unknown camera", "usb-3", "Webcam", "other", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choices.syncedPictureDelay(c.cameraID, c.cameraName, c.voice, c.camerasOwnMic),
              c.expected);
  }
  // The key uses the name remembered for usb-1, so it is the same whether or not the camera is
  // connected.
  EXPECT_EQ(choices.syncKey("usb-1", std::nullopt), "Desk Cam|no microphone");
  EXPECT_EQ(choices.syncKey("usb-9", "m"), "usb-9|m");  // no name known: the id
}
