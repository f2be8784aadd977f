/*
 * Picks a camera mode from plain lists of formats and writes the text that describes them.
 * planCameraFormat settles the rate first and the size second; when it leaves the format absent,
 * fallbackCameraFormat weighs the largest usable format against the active one. Both share one
 * notion of a candidate and return an index into the caller's vector, so that vector must keep its
 * order until the index is used. No state is kept between calls.
 */
#include "platform/v4l2/CameraFormatChoice.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

namespace orbelline {
namespace {

constexpr int kMaxCandidateWidth = 1920;
constexpr int kMaxCandidateHeight = 1080;
constexpr int64_t kKeepActiveArea = 921600;  // 1280 x 720
constexpr double kFallbackMinRate = 24;

bool isCandidate(const CameraFormat& format) {
  return format.deliverable && format.width <= kMaxCandidateWidth &&
         format.height <= kMaxCandidateHeight;
}

const CameraRateRange* firstFittingRange(const CameraFormat& format, double rate) {
  for (const CameraRateRange& range : format.ranges) {
    if (rangeFits(range, rate)) return &range;
  }
  return nullptr;
}

bool someCandidateFits(const std::vector<CameraFormat>& formats, double rate) {
  return std::any_of(formats.begin(), formats.end(), [rate](const CameraFormat& format) {
    return isCandidate(format) && firstFittingRange(format, rate);
  });
}

}  // namespace

bool rangeFits(const CameraRateRange& range, double rate) {
  return range.minRate - 0.5 <= rate && rate <= range.maxRate + 0.5;
}

CameraFormatPlan planCameraFormat(const std::vector<CameraFormat>& formats, int fps) {
  CameraFormatPlan plan;
  plan.rate = fps;
  // The rate is fixed before sizes are compared, so rate beats resolution: for fps 60, a 640x480
  // format at 60 wins over 1920x1080 at 30. If 30 is the highest rate on offer, 60 fails and its
  // half, 30, is taken.
  for (double rate : {fps * 1.0, fps * 0.5, fps * 2.0}) {
    if (someCandidateFits(formats, rate)) {
      plan.rate = rate;
      break;
    }
  }

  std::optional<size_t> best;
  for (size_t i = 0; i < formats.size(); ++i) {
    const CameraFormat& format = formats[i];
    if (!isCandidate(format) || !firstFittingRange(format, plan.rate)) continue;
    if (!best) {
      best = i;
      continue;
    }
    if (format.area() > formats[*best].area()) best = i;  // the first of equals stays
  }
  if (!best) return plan;

  // Cannot be null here: best was set only for a format that passed the same test with the same
  // rate.
  const CameraRateRange& range = *firstFittingRange(formats[*best], plan.rate);
  plan.format = best;
  plan.frameDuration = range.minRate == range.maxRate
                           ? range.minFrameDuration
                           : MediaTime(1, static_cast<int32_t>(plan.rate));
  return plan;
}

std::optional<size_t> fallbackCameraFormat(const std::vector<CameraFormat>& formats,
                                           int64_t activeArea, bool activeDeliverable) {
  if (!activeDeliverable) activeArea = 0;
  if (activeArea >= kKeepActiveArea) return std::nullopt;
  std::optional<size_t> best;
  for (size_t i = 0; i < formats.size(); ++i) {
    const CameraFormat& format = formats[i];
    if (!isCandidate(format)) continue;
    // There is no tolerance here, unlike in rangeFits: a maximum of 23.976 does not reach 24.
    const bool reaches = std::any_of(format.ranges.begin(), format.ranges.end(),
                                     [](const CameraRateRange& r) { return r.maxRate >= kFallbackMinRate; });
    if (!reaches) continue;
    if (!best || format.area() > formats[*best].area()) best = i;
  }
  if (best && formats[*best].area() > activeArea) return best;
  return std::nullopt;
}

std::string describeCameraFormats(const std::vector<CameraFormat>& formats) {
  std::set<std::string> descriptions;
  for (const CameraFormat& format : formats) {
    std::string text = std::to_string(format.width) + "×" + std::to_string(format.height) + "@";
    for (size_t r = 0; r < format.ranges.size(); ++r) {
      char rate[32];
      std::snprintf(rate, sizeof rate, "%.0f", format.ranges[r].maxRate);
      if (r > 0) text += "/";
      text += rate;
    }
    descriptions.insert(std::move(text));
  }
  std::string joined;
  for (const std::string& description : descriptions) {
    if (!joined.empty()) joined += ", ";
    joined += description;
  }
  return joined;
}

std::string describeRateRanges(const std::vector<CameraRateRange>& ranges) {
  std::string text = "[";
  for (size_t r = 0; r < ranges.size(); ++r) {
    if (r > 0) text += ", ";
    text += "\"" + decimalText(ranges[r].minRate) + "-" + decimalText(ranges[r].maxRate) + "\"";
  }
  return text + "]";
}

std::string decimalText(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  std::string out(text, result.ptr);
  // The shortest form of 30 is "30", which has none of these characters and becomes 30.0. 29.97
  // has a point, 1e+30 an exponent, and inf and nan contain an n, so those stay as they are.
  if (out.find_first_of(".eni") == std::string::npos) out += ".0";
  return out;
}

}  // namespace orbelline
