#pragma once
// ClapMeasurement: one measurement of the picture delay from claps, on the running engine's camera
// picture and the chosen microphone (ClapTap, ClapSync). It polls the tap's counts ten times a
// second for onCounts and ends with onResult: at its time limit, or, when asked to finish early,
// once at least three claps were heard and seen and nothing new came for a second and a half.
// apply() sets the measured delay as the user's own choice of `pictureDelay`, so it is remembered
// for the camera and microphone pair as a slider change is. A measurement that can no longer run
// (the phase leaves idle, the camera, microphone or engine goes) ends without a result.
//
// Main thread only. Callbacks are set before start().
#include <QObject>
#include <QTimer>
#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "engine/ClapSync.h"

namespace orbelline {

class ClapTap;
class LiveEngine;
class LiveState;
class MicCapture;

class ClapMeasurement : public QObject {
  Q_OBJECT
 public:
  // Whether a measurement can run now: a camera is chosen, the microphone is on and open, the
  // phase is idle and the engine runs.
  static bool available(const LiveState& state);

  explicit ClapMeasurement(LiveState& state, QObject* parent = nullptr);
  ~ClapMeasurement() override;

  std::function<void(int heard, int seen)> onCounts;
  std::function<void(const ClapSyncResult&)> onResult;
  std::function<void()> onAborted;

  // false when no measurement can run now (see available()).
  bool start(std::chrono::milliseconds limit, bool finishEarly);
  // Ends without a result; nothing changes.
  void cancel();
  bool running() const { return tap_ != nullptr; }
  // The running measurement's tap (none when not running).
  const std::shared_ptr<ClapTap>& tap() const { return tap_; }
  const std::optional<ClapSyncResult>& result() const { return result_; }
  // Sets `pictureDelay` to the measured delay; false when there is none.
  bool apply();

 private:
  void poll();
  void finish();
  void stopTap();

  LiveState& state_;
  QTimer poll_;
  std::shared_ptr<ClapTap> tap_;
  std::weak_ptr<LiveEngine> engine_;
  std::weak_ptr<MicCapture> mic_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::milliseconds limit_{0};
  bool finishEarly_ = false;
  int heard_ = -1;
  int seen_ = -1;
  double framePeriod_ = 1.0 / 30;
  std::optional<ClapSyncResult> result_;
};

// The "--clapsync SECONDS" diagnostic: measures for that long on the launched state (at most that
// long with finishEarly, which finishes as the dialog does), logs the "Tapsos szinkron: " line and
// applies the delay when there is one. Logs the reason when no measurement can run.
QCoro::Task<> runClapSync(LiveState& state, double seconds, bool finishEarly = false);

}  // namespace orbelline
