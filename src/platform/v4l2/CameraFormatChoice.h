#pragma once
// The camera's format and frame-rate choice, on plain data so that it can be checked without a
// device. CameraCapture reads the device's formats, asks these functions what to set, and sets it.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/MediaTime.h"

namespace orbelline {

// One frame-rate range of a format: rates in frames per second; the shortest frame duration is
// the one the range's maximum rate comes from (kept exact, as the device states it).
struct CameraRateRange {
  double minRate = 0;
  double maxRate = 0;
  MediaTime minFrameDuration;
};

// One device format: a (pixel format, size) pair with its rate ranges, in the device's order.
struct CameraFormat {
  int width = 0;
  int height = 0;
  std::vector<CameraRateRange> ranges;
  // We can turn its frames into pixel buffers (YUYV, NV12, I420, MJPEG).
  bool deliverable = true;

  int64_t area() const { return static_cast<int64_t>(width) * height; }
};

// A range fits a rate when minRate - 0.5 <= rate <= maxRate + 0.5.
bool rangeFits(const CameraRateRange& range, double rate);

// The outcome for a wanted rate: the rate chosen (fps, fps x 0.5 or fps x 2, else fps) and, when
// some format fits it, that format with the frame duration to set.
struct CameraFormatPlan {
  double rate = 0;
  std::optional<size_t> format;          // index into the formats; absent: fall back
  std::optional<MediaTime> frameDuration;  // set with the format
};

// Candidates are the deliverable formats up to 1920x1080. Among the fitting ones the largest area
// wins, the first listed among equals. The frame duration is the range's own minimum when the range is a
// single rate, else 1 / rate.
CameraFormatPlan planCameraFormat(const std::vector<CameraFormat>& formats, int fps);

// The fallback when no format fits (or the chosen one could not be set): the format to switch to,
// or absent to keep the active one. A deliverable active format of 1280x720 pixels or more is
// kept; otherwise the largest candidate reaching 24 fps is taken if it has more pixels than the
// active one. An active format we cannot deliver counts as having no pixels.
std::optional<size_t> fallbackCameraFormat(const std::vector<CameraFormat>& formats,
                                           int64_t activeArea, bool activeDeliverable);

// "1280×720@30/60, 640×480@30": each format's size and the maximum rates of its ranges, duplicates
// removed, sorted as plain text.
std::string describeCameraFormats(const std::vector<CameraFormat>& formats);

// ["1.0-30.0", "60.0-60.0"]: the ranges' minimum and maximum rates as shortest decimals.
std::string describeRateRanges(const std::vector<CameraRateRange>& ranges);

// A double in its shortest round-trip decimal form, with ".0" on whole numbers (30.0, 29.97).
std::string decimalText(double value);

}  // namespace orbelline
