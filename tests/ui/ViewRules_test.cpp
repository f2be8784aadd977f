/*
 * Checks the functions that turn application state into what the window shows: hints, warnings,
 * meter fills, ticked inputs and the record button's look. They are called with plain values and
 * no QApplication is made here, so they have to work without one. In the table tests a row carries
 * its inputs beside the expected result, and EXPECT checks let the remaining rows run after a
 * failure.
 */
#include "ui/ViewRules.h"

#include "ui/Palette.h"
#include "ui/PhaseRules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orbelline::ui {
namespace {

TEST(ViewRules, SuggestedFrameRate) {
  struct Case {
    bool cameraChosen;
    double cameraFPS;
    int fps;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {true, 29.97, 25, 30},            // n = m = 30, neither divides the other, within 1.5
      {true, 27.5, 30, std::nullopt},   // tie between 25 and 30 gives 25, too far from 27.5
      {true, 45, 30, std::nullopt},     // tie between 30 and 60 keeps 30, too far
      {true, 60, 30, std::nullopt},     // 60 is a multiple of 30
      {true, 30, 60, std::nullopt},     // 60 is a multiple of 30 the other way round
      {true, 24, 60, 25},
      {true, 25, 30, 25},
      {true, 30, 25, 30},
      {true, 25, 25, std::nullopt},
      {true, 58.9, 25, 60},
      {true, 58.4, 25, std::nullopt},   // 1.6 away from 60
      {true, 0, 25, std::nullopt},      // no measured rate
      {true, -3, 25, std::nullopt},
      {true, std::nan(""), 25, std::nullopt},
      {false, 25, 30, std::nullopt},    // no camera chosen
  };
  for (const Case& c : cases) {
    EXPECT_EQ(suggestedFPS(c.cameraChosen, c.cameraFPS, c.fps), c.expected)
        << c.cameraFPS << " fps camera, recording at " << c.fps;
  }
}

TEST(ViewRules, FrameRateHintTextTruncatesTheCameraRate) {
  // Rounded, 29.97 would read as 30, the very rate the hint asks for.
  EXPECT_EQ(frameRateHintText("Desk Cam", 29.97, 30),
            "Desk Cam sends 29 fps – for smooth movement record at 30 fps too.");
  EXPECT_EQ(frameRateHintText("A", 1500.9, 60), "A sends 1500 fps – for smooth movement record at 60 fps too.");
}

TEST(ViewRules, CameraProblem) {
  EXPECT_EQ(cameraProblem(false, false, false, "Cam"), std::nullopt);
  EXPECT_EQ(cameraProblem(true, true, true, "Cam"), std::nullopt);
  EXPECT_EQ(cameraProblem(true, true, false, "Cam"), "No picture from Cam – is it in webcam mode?");
  // A missing connection comes first: with the second argument false, the third no longer matters.
  EXPECT_EQ(cameraProblem(true, false, true, "Cam"), "Cam is not connected");
  EXPECT_EQ(cameraProblem(true, false, false, "The camera"), "The camera is not connected");
}

TEST(ViewRules, SoundSyncText) {
  // Zero is tested before the fraction is cut off, and the sign chosen after. So -0.0 equals zero
  // and has no sign, while -0.5 is not zero, is cut to 0 and gets a plus. 1e12 is held at
  // 2000000000, which fits a 32-bit int.
  const std::pair<double, const char*> cases[] = {
      {0, "0 ms"},      {-0.0, "0 ms"},     {10, "+10 ms"},     {-500, "-500 ms"},
      {15.9, "+15 ms"}, {40, "+40 ms"},     {-120, "-120 ms"},  {-0.5, "+0 ms"},
      {500, "+500 ms"}, {1e12, "+2000000000 ms"}, {std::nan(""), "+0 ms"},
  };
  for (const auto& [delay, text] : cases) EXPECT_EQ(soundSyncText(delay), text) << delay;
}

TEST(ViewRules, CameraSoundDetailAndWarning) {
  const AudioInputDevice usb{.id = 1, .uid = "usb", .name = "USB Mic", .channelNames = {"Input 1"}};
  AudioInputDevice bluetooth = usb;
  bluetooth.uid = "bt";
  bluetooth.name = "Headset";
  bluetooth.isBluetooth = true;
  struct Case {
    CameraSoundFacts facts;
    QString detail;
    bool warning;
  };
  // Rows that meet several conditions fix their order: "none" wins over a Bluetooth or shared
  // device, and sharing the microphone's device wins over the Bluetooth warning. With no device,
  // the last flag chooses the text.
  const Case cases[] = {
      {{"none", false, bluetooth, true}, "Picture only – no sound from it", false},
      {{"none", true, usb, true}, "Picture only – no sound from it", false},
      {{"bt", true, bluetooth, true}, "Same device as the microphone", true},
      {{"bt", false, bluetooth, true}, bluetoothWarning, true},
      {{"", false, usb, true}, "USB Mic", false},
      {{"", false, std::nullopt, true}, "This camera has no sound", false},
      {{"", false, std::nullopt, false}, "No camera chosen", false},
      {{"gone", false, std::nullopt, false}, "No camera chosen", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cameraSoundDetail(c.facts), c.detail) << c.facts.cameraSoundUID;
    EXPECT_EQ(cameraSoundWarning(c.facts), c.warning) << c.facts.cameraSoundUID;
  }
}

TEST(ViewRules, LevelFillAndLimitLight) {
  struct Case {
    std::vector<float> levels;
    bool live;
    float left, right;
    bool light;
  };
  // The fill is linear in decibels from -60 to 0: 0.1 is -20 dB, so (60 - 20) / 60 = 2/3, and
  // 0.001 is -60 dB, so 0. The first two elements are left and right, and a missing one fills
  // nothing. The third lights the limit light only when strictly below 0.97.
  const Case cases[] = {
      {{1.0f, 0.001f, 0.5f}, true, 1.0f, 0.0f, true},
      {{0.1f, 0.1f}, true, 2.0f / 3.0f, 2.0f / 3.0f, false},
      {{}, true, 0, 0, false},
      {{0.1f, 0.1f, 0.97f}, true, 2.0f / 3.0f, 2.0f / 3.0f, false},
      {{0.1f, 0.1f, 0.969f}, true, 2.0f / 3.0f, 2.0f / 3.0f, true},
      {{0.5f}, true, 0.8996598f, 0, false},
      {{4.0f, -1.0f}, true, 1.0f, 0.0f, false},  // over full scale and a negative peak clamp
      {{std::nanf(""), 0.0f}, true, 0.0f, 0.0f, false},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(levelFill(c.levels, 0), c.left, 1e-5f);
    EXPECT_NEAR(levelFill(c.levels, 1), c.right, 1e-5f);
    EXPECT_EQ(limitLightOn(c.live, c.levels), c.light);
  }
  // A row that is not live shows nothing, whatever the report says.
  EXPECT_FALSE(limitLightOn(false, {1.0f, 1.0f, 0.1f}));
}

TEST(ViewRules, SavePercentTruncates) {
  // Cutting keeps 100% from showing before progress reaches 1. Values outside 0 to 1 are clamped.
  const std::pair<double, const char*> cases[] = {
      {0, "0%"}, {0.999, "99%"}, {1.0, "100%"}, {0.5, "50%"}, {-0.1, "0%"}, {1.7, "100%"}};
  for (const auto& [progress, text] : cases) EXPECT_EQ(savePercentText(progress), text) << progress;
}

TEST(ViewRules, OneInputAlwaysStaysTicked) {
  using Set = std::set<int>;
  // Removing 3 would leave the set empty, so it comes back unchanged.
  EXPECT_EQ(channelsAfterToggle({3}, 3, false), Set{3});
  EXPECT_EQ(channelsAfterToggle({2, 3}, 3, false), Set{2});
  EXPECT_EQ(channelsAfterToggle({0}, 2, true), (Set{0, 2}));
  EXPECT_EQ(channelsAfterToggle({0, 2}, 2, true), (Set{0, 2}));
  EXPECT_EQ(channelsAfterToggle({0, 1}, 5, false), (Set{0, 1}));
}

TEST(ViewRules, WhatEachPhaseEnablesAndShows) {
  struct Case {
    Phase phase;
    bool record, choices, recording;
    const char* menu;
    const char* face;
    RecordButton::Symbol symbol;
    QColor colour;
  };
  // The record action is enabled in idle and recording, where it starts and stops. Menu and button
  // differ while saving: the menu already reads "Start Recording", the button "Saving…".
  const Case cases[] = {
      {Phase::idle, true, true, false, "Start Recording", "Start recording",
       RecordButton::Symbol::circle, Palette::red},
      {Phase::starting, false, false, false, "Start Recording", "Starting…",
       RecordButton::Symbol::circle, Palette::red},
      {Phase::recording, true, false, true, "Stop and Save", "Stop and save",
       RecordButton::Symbol::stopSquare, Palette::red},
      {Phase::saving, false, false, false, "Start Recording", "Saving…",
       RecordButton::Symbol::circle, withOpacity(Palette::systemGray, 0.4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    EXPECT_EQ(recordActionEnabled(c.phase), c.record);
    EXPECT_EQ(deviceChoicesEnabled(c.phase), c.choices);
    EXPECT_EQ(showsRecording(c.phase), c.recording);
    EXPECT_EQ(recordMenuTitle(c.phase), c.menu);
    const RecordFace face = recordFace(c.phase);
    EXPECT_EQ(face.text, QString(c.face));
    EXPECT_EQ(face.symbol, c.symbol);
    EXPECT_EQ(face.colour, c.colour);
  }
}

}  // namespace
}  // namespace orbelline::ui
