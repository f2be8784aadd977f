/*
 * Turns unordered lists of heard and seen clap times into one picture delay and the words that
 * explain it. measureClapSync pairs the claps, takes the median offset and passes it through
 * sliderDelay; the text functions only read the finished result. A failed result still carries the
 * figures gathered so far, so callers must look at failure before using delayMs.
 */
#include "engine/ClapSync.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orbelline {
namespace {

// Takes doubles only, so callers print counts with %.0f; a pattern with one placeholder ignores b,
// and text beyond 159 characters is cut off.
std::string format(const char* pattern, double a, double b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

}  // namespace

double sliderDelay(double ms) {
  // Clamping would let a NaN through, so anything not finite becomes no delay.
  if (!std::isfinite(ms)) return 0;
  // -84.6 ms gives round(-8.46) = -8 steps, so -80 ms.
  const double stepped = std::round(ms / kPictureDelayStepMs) * kPictureDelayStepMs;
  return std::clamp(stepped, -kPictureDelayLimitMs, kPictureDelayLimitMs) + 0.0;  // no −0
}

ClapSyncResult measureClapSync(std::vector<double> heard, std::vector<double> seen,
                               double framePeriodSeconds) {
  std::sort(heard.begin(), heard.end());
  std::sort(seen.begin(), seen.end());
  // For every seen clap the nearest heard one claims it; a closer heard clap takes it over.
  std::vector<double> best(seen.size(), std::numeric_limits<double>::infinity());
  std::vector<double> offsets(seen.size(), 0);
  for (double h : heard) {
    size_t nearest = seen.size();
    for (size_t i = 0; i < seen.size(); ++i)
      if (nearest == seen.size() || std::fabs(seen[i] - h) < std::fabs(seen[nearest] - h)) nearest = i;
    if (nearest == seen.size()) continue;
    const double distance = std::fabs(seen[nearest] - h);
    // Seen at 10.00 s, heard at 9.97 and 10.01: the first claims it with +30 ms, the second is
    // closer and replaces it with -10 ms. On a tie the earlier heard clap stays, and the losing
    // clap is not tried on another seen one.
    if (distance > kClapPairWindowSeconds || distance >= best[nearest]) continue;
    best[nearest] = distance;
    offsets[nearest] = (seen[nearest] - h) * 1000.0;
  }
  std::vector<double> pairs;
  for (size_t i = 0; i < seen.size(); ++i)
    if (std::isfinite(best[i])) pairs.push_back(offsets[i]);

  ClapSyncResult result;
  // Copied before the sort below, which would lose the order of the seen claps.
  result.offsetsMs = pairs;
  result.pairs = static_cast<int>(pairs.size());
  if (pairs.empty()) {
    result.failure = ClapSyncResult::Failure::tooFewPairs;
    return result;
  }
  std::sort(pairs.begin(), pairs.end());
  const size_t n = pairs.size();
  // Offsets 20, 30, 34 and 50 give (30 + 34) / 2 = 32 ms, which sliderDelay turns into 30.
  result.medianMs = n % 2 ? pairs[n / 2] : (pairs[n / 2 - 1] + pairs[n / 2]) / 2;
  result.spreadMs = pairs.back() - pairs.front();
  result.delayMs = sliderDelay(result.medianMs);
  // The count is checked first, so two pairs that disagree are reported as too few; at 30 fps the
  // allowed spread is 33.3 ms.
  if (result.pairs < kClapMinimumPairs) result.failure = ClapSyncResult::Failure::tooFewPairs;
  else if (result.spreadMs > framePeriodSeconds * 1000.0)
    result.failure = ClapSyncResult::Failure::disagree;
  return result;
}

std::string clapSyncText(const ClapSyncResult& result) {
  switch (result.failure) {
    case ClapSyncResult::Failure::tooFewPairs:
      return result.pairs == 1 ? "Only 1 clap was both heard and seen: clap three times, a second apart."
                               : format("Only %.0f claps were both heard and seen: clap three times, "
                                        "a second apart.", result.pairs);
    case ClapSyncResult::Failure::disagree:
      return format("The claps disagree by %.0f ms, more than a frame: clap again with both hands in "
                    "view, sharply, a second apart.", result.spreadMs);
    case ClapSyncResult::Failure::none: break;
  }
  const double ms = std::fabs(result.delayMs);
  std::string text;
  if (result.delayMs < 0) text = format("Sound is %.0f ms late: the picture will be delayed by %.0f ms", ms, ms);
  else if (result.delayMs > 0) text = format("Picture is %.0f ms late: the sound will be delayed by %.0f ms", ms, ms);
  else text = "Sound and picture are in step: no delay is needed";
  return text + format(" (%.0f claps, spread %.0f ms).", result.pairs, result.spreadMs);
}

std::string clapPairsLogLine(const ClapSyncResult& result, size_t heard, size_t seen) {
  std::string line = format("Tapsok: hallott %.0f, látott %.0f, párok:", static_cast<double>(heard),
                            static_cast<double>(seen));
  for (double offset : result.offsetsMs) line += format(" %+.1f", offset);
  return line + " ms";
}

std::string clapSyncLogLine(const ClapSyncResult& result) {
  std::string line = "Tapsos szinkron: ";
  switch (result.failure) {
    case ClapSyncResult::Failure::tooFewPairs:
      return line + "nem sikerült: kevés tapsot hallottunk és láttunk együtt (legalább három kell)";
    case ClapSyncResult::Failure::disagree:
      return line + "nem sikerült: a tapsok eltérése több mint egy képkocka";
    case ClapSyncResult::Failure::none: break;
  }
  line += format("%+.0f ms", result.delayMs) +
          format(" (%.0f pár, szórás %.0f ms", result.pairs, result.spreadMs) +
          format(", mért %+.1f ms", result.medianMs);
  // NaN fails this test, so an unknown lag leaves the phrase out.
  if (std::isfinite(result.pictureLagMs))
    line += format(", a kamera képe %+.1f ms-mal később kerül a felvételbe", result.pictureLagMs);
  return line + ")";
}

}  // namespace orbelline
