/*
 * Derives the track settings from picture size, frame rate and sound rate by plain arithmetic and
 * thresholds, keeping no state.
 */
#include "engine/WriterSettings.h"

#include <algorithm>
#include <cmath>

namespace orbelline {

int64_t videoAverageBitRate(int width, int height, int fps) {
  const double bitsPerPixel = fps <= 30 ? 0.11 : 0.08;
  const double rate = static_cast<double>(width) * height * fps * bitsPerPixel;
  // 1280x720 at 30 fps gives 3 041 280, just above the floor, while 960x540 at 30 gives 1 710 720
  // and is raised to it.
  return std::max<int64_t>(3'000'000, static_cast<int64_t>(rate));
}

std::string x264PresetFor(int width, int height, int fps) {
  const double pixelsPerSecond = static_cast<double>(width) * height * fps;
  // 960x540 at 30 fps is 15.552 million pixels a second, so it still falls under this bound.
  if (pixelsPerSecond <= 15.6e6) return "veryfast";
  if (pixelsPerSecond <= 31e6) return "superfast";
  return "ultrafast";
}

VideoTrackSettings videoTrackSettings(int width, int height, int fps) {
  VideoTrackSettings settings;
  settings.width = width;
  settings.height = height;
  settings.fps = fps;
  settings.averageBitRate = videoAverageBitRate(width, height, fps);
  settings.keyFrameIntervalFrames = 2 * fps;
  settings.x264Preset = x264PresetFor(width, height, fps);
  return settings;
}

SoundTrackSettings soundTrackSettings(double sourceRate) {
  SoundTrackSettings settings;
  const int rate = static_cast<int>(std::lround(sourceRate));
  settings.sourceRate = rate;
  settings.sampleRate = std::min(rate, 48000);
  settings.channels = 2;
  // The steps compare the source rate, not the capped one: a 96000 Hz source is written at 48000
  // Hz with 256000 bit/s.
  if (rate < 22050) {
    settings.bitRate = 64000;
  } else if (rate < 32000) {
    settings.bitRate = 96000;
  } else if (rate < 44100) {
    settings.bitRate = 128000;
  } else {
    settings.bitRate = 256000;
  }
  return settings;
}

}  // namespace orbelline
