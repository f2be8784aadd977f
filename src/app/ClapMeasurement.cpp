/*
 * Runs one timed clap measurement, which counts as running while tap_ is set. start() hands a
 * fresh tap to the engine and starts the timer; poll() then reports changed counts, gives up when
 * the engine or microphone is no longer the one it began with, or calls finish(), which turns the
 * collected claps into result_. stopTap() is the shared way out. runClapSync() drives the same
 * object from a coroutine, waiting on a flag that the callbacks set.
 */
#include "app/ClapMeasurement.h"

#include <QCoroSignal>
#include <QCoroTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/LiveState.h"
#include "core/HostClock.h"
#include "core/Log.h"
#include "engine/ClapTap.h"
#include "engine/LiveEngine.h"
#include "sound/MicCapture.h"

namespace orbelline {
namespace {

constexpr std::chrono::milliseconds kPollInterval{100};
// Finishing early: this long after the newest clap with at least three heard and seen.
constexpr double kQuietAfterClapsSeconds = 1.5;

}  // namespace

bool ClapMeasurement::available(const LiveState& state) {
  return !state.cameraID().empty() && state.micSound().on && state.mic() &&
         state.phase() == Phase::idle && state.engine();
}

ClapMeasurement::ClapMeasurement(LiveState& state, QObject* parent)
    : QObject(parent), state_(state) {
  poll_.setInterval(kPollInterval);
  connect(&poll_, &QTimer::timeout, this, &ClapMeasurement::poll);
}

ClapMeasurement::~ClapMeasurement() { stopTap(); }

// Replaces a running measurement without calling onAborted, and drops the earlier result even when
// it then returns false.
bool ClapMeasurement::start(std::chrono::milliseconds limit, bool finishEarly) {
  stopTap();
  result_.reset();
  if (!available(state_)) return false;
  tap_ = std::make_shared<ClapTap>();
  // Held weakly, so the measurement keeps neither alive; poll() compares them with the state's
  // current ones to notice a replacement.
  engine_ = state_.engine();
  mic_ = state_.mic();
  // The floor of 1 avoids dividing by zero: 30 fps gives about 0.033 s, 0 fps gives 1 s.
  framePeriod_ = 1.0 / std::max(state_.engine()->fps, 1);
  limit_ = limit;
  finishEarly_ = finishEarly;
  // -1 differs from a count of 0, so the first poll reports even before a clap.
  heard_ = seen_ = -1;
  started_ = std::chrono::steady_clock::now();
  state_.engine()->startClapTap(tap_, state_.mic());
  poll_.start();
  // Callbacks can therefore run before start() returns; a limit of 0 finishes right here.
  poll();
  return true;
}

void ClapMeasurement::cancel() { stopTap(); }

// May be called repeatedly: without a tap it only stops the timer. An engine that is already gone
// is skipped.
void ClapMeasurement::stopTap() {
  poll_.stop();
  if (!tap_) return;
  tap_.reset();
  if (auto engine = engine_.lock()) engine->stopClapTap();
  engine_.reset();
  mic_.reset();
}

void ClapMeasurement::poll() {
  if (!tap_) return;
  // The engine or microphone of the measurement went, or a recording began.
  if (!available(state_) || engine_.lock() != state_.engine() || mic_.lock() != state_.mic()) {
    // Stopped before the callback, which thus sees running() as false and may start anew.
    stopTap();
    if (onAborted) onAborted();
    return;
  }
  const ClapTap::Counts counts = tap_->counts();
  if (counts.heard != heard_ || counts.seen != seen_) {
    heard_ = counts.heard;
    seen_ = counts.seen;
    if (onCounts) onCounts(heard_, seen_);
  }
  const bool timeUp = std::chrono::steady_clock::now() - started_ >= limit_;
  // With the newest clap at 10.0 s, the first poll after 11.5 s finishes; a further clap restarts
  // that wait.
  const bool enough = finishEarly_ && counts.heard >= kClapMinimumPairs &&
                      counts.seen >= kClapMinimumPairs &&
                      hostNowSeconds() - counts.lastClapSeconds > kQuietAfterClapsSeconds;
  if (timeUp || enough) finish();
}

void ClapMeasurement::finish() {
  // Taken before stopTap() lets go of the tap.
  const ClapTap::Claps claps = tap_->claps();
  const ClapTap::Counts counts = tap_->counts();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  const double now = hostNowSeconds();
  // Zero means no clap yet; NaN then reaches only the log text.
  const double sinceLastClap =
      counts.lastClapSeconds > 0 ? now - counts.lastClapSeconds : std::nan("");
  const double sinceFirstHeard =
      claps.heard.empty() ? std::nan("")
                          : now - *std::min_element(claps.heard.begin(), claps.heard.end());
  stopTap();
  result_ = measureClapSync(claps.heard, claps.seen, framePeriod_);
  result_->pictureLagMs = counts.pictureLagSeconds * 1000;
  // How long the measurement took, and how long after the first clap heard and the newest clap it
  // gave its result.
  char took[128];
  std::snprintf(took, sizeof took,
                " · eredmény %.2f s után (az első hallott taps után %.2f s, az utolsó után %.2f s)",
                elapsed, sinceFirstHeard, sinceLastClap);
  logLine(clapPairsLogLine(*result_, claps.heard.size(), claps.seen.size()) + took);
  logLine(clapSyncLogLine(*result_));
  if (onResult) onResult(*result_);
}

bool ClapMeasurement::apply() {
  if (!result_ || !result_->ok()) return false;
  state_.setPictureDelay(result_->delayMs);
  return true;
}

QCoro::Task<> runClapSync(LiveState& state, double seconds, bool finishEarly) {
  ClapMeasurement measurement(state);
  // Clamped before the cast, since converting NaN or a huge value to an integer is undefined: 2.5
  // gives 2500 ms, NaN gives 0.
  const auto limit = std::chrono::milliseconds(
      static_cast<long long>(std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, 3600.0) * 1000));
  bool ended = false;
  measurement.onResult = [&](const ClapSyncResult&) { ended = true; };
  measurement.onAborted = [&] {
    logLine("Tapsos szinkron: megszakadt (a kamera, a mikrofon vagy a motor megváltozott)");
    ended = true;
  };
  if (!measurement.start(limit, finishEarly)) {
    logLine("Tapsos szinkron: nem mérhető (kamera, bekapcsolt mikrofon és üresjárat kell)");
    co_return;
  }
  logLine(finishEarly ? "Tapsmérés indul (a párbeszédablak szabálya szerint)"
                      : "Tapsmérés indul");
  while (!ended) co_await QCoro::sleepFor(kPollInterval);
  // After an abort there is no result, so this changes nothing.
  measurement.apply();
}

}  // namespace orbelline
