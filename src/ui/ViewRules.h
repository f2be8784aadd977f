#pragma once
// The computations the window's views make from the application state, as plain functions so they
// can be checked case by case. They run on the main thread whenever a view redraws.
#include <QString>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/AudioInputDevice.h"

namespace orbelline::ui {

// The frame rate the picture card proposes when the camera runs close to 25, 30 or 60 fps and that
// rate and the recording rate fps do not divide one another; none otherwise or without a camera.
std::optional<int> suggestedFPS(bool cameraChosen, double cameraFPS, int fps);
// "Sony ZV-1 sends 29 fps – for smooth movement record at 30 fps too."
QString frameRateHintText(const QString& cameraName, double cameraFPS, int suggested);

// The message over the preview: a chosen camera that is absent, or present but sending nothing.
std::optional<QString> cameraProblem(bool cameraChosen, bool cameraConnected, bool cameraReceiving,
                                     const QString& cameraName);

// The sound sync value: "0 ms" at exactly 0, otherwise the whole milliseconds (truncated) with
// their sign, "+40 ms", "-120 ms".
QString soundSyncText(double pictureDelayMs);

// What the camera sound row's detail line says.
struct CameraSoundFacts {
  std::string cameraSoundUID;  // "none", "" (the camera's own microphone) or a device's uid
  bool cameraSoundIsMic = false;
  std::optional<AudioInputDevice> cameraSoundDevice;
  bool cameraChosen = false;
};
QString cameraSoundDetail(const CameraSoundFacts& facts);
// The camera sound row draws its detail as a warning for a Bluetooth device it takes sound from.
bool cameraSoundWarning(const CameraSoundFacts& facts);

inline const QString bluetoothWarning =
    QStringLiteral("Bluetooth: telephone quality – connect by USB for full sound");

// A level bar's fill (0 … 1) for channel index of a level report: the peak on a decibel scale from
// −60 dBFS (empty) to 0 dBFS (full); a missing element counts as silence.
float levelFill(const std::vector<float>& levels, size_t index);
// The LIMIT light: lit while the row is live and the report's limiter gain (element 2) is below 0.97.
bool limitLightOn(bool live, const std::vector<float>& levels);

// The record bar's percentage: progress × 100 truncated, then "%".
QString savePercentText(double saveProgress);

// The microphone inputs after the user ticks (or clears) one: clearing the last one left changes
// nothing, so one input always stays chosen.
std::set<int> channelsAfterToggle(const std::set<int>& channels, int channel, bool ticked);

}  // namespace orbelline::ui
