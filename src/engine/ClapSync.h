#pragma once
// From claps heard and claps seen (host times, ClapDetector.h) to a picture delay: each heard clap
// is paired with the seen clap nearest it (within 0.55 s, each seen clap used once, the
// closer pair winning), the offset of a pair is seen − heard (how much later the sound must be
// placed to meet the picture: the meaning of the picture delay, negative when the sound comes
// late), and the result is the pairs' median, rounded to the "Sound sync" slider's 10 ms steps and
// held to its range. The measurement is refused when fewer than three pairs were found or when the
// pairs disagree by more than one frame.
//
// Pure functions.
#include <limits>
#include <string>
#include <vector>

namespace orbelline {

struct ClapSyncResult {
  enum class Failure { none, tooFewPairs, disagree };
  Failure failure = Failure::none;
  int pairs = 0;            // pairs found
  double medianMs = 0;      // the pairs' median offset, as measured
  double spreadMs = 0;      // largest − smallest offset of the pairs
  double delayMs = 0;       // the picture delay to apply: the median rounded and held to range
  // How much later the camera's pictures land in a recording than they were taken (the engine's
  // own part of the delay, for the log); not a number when unknown.
  double pictureLagMs = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> offsetsMs;  // each pair's offset, in the order of the seen claps

  bool ok() const { return failure == Failure::none; }
};

// A little beyond the slider's range, so a delay just past its end is measured and held to it.
constexpr double kClapPairWindowSeconds = 0.55;
constexpr int kClapMinimumPairs = 3;
// The "Sound sync" slider: −500 … 500 ms in steps of 10.
constexpr double kPictureDelayLimitMs = 500;
constexpr double kPictureDelayStepMs = 10;

// heard and seen in host seconds, any order; framePeriodSeconds: the picture's frame period.
ClapSyncResult measureClapSync(std::vector<double> heard, std::vector<double> seen,
                               double framePeriodSeconds);

// ms rounded to the slider's step (halves away from zero) and held to its range.
double sliderDelay(double ms);

// What the dialog says about a result: the delay and what it does, or why there is none.
std::string clapSyncText(const ClapSyncResult& result);
// The same for the log (Hungarian): "Tapsos szinkron: -80 ms (3 pár, szórás 4 ms, …)" or the
// reason, without a number.
std::string clapSyncLogLine(const ClapSyncResult& result);
// The claps behind a result, for the log: "Tapsok: hallott 4, látott 5, párok: +31.2 +29.8 … ms".
std::string clapPairsLogLine(const ClapSyncResult& result, size_t heard, size_t seen);

}  // namespace orbelline
