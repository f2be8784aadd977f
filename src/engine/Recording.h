#pragma once
// The result of a finished recording: where the work movie is and what happened to its frames.
#include <cstdint>
#include <filesystem>

namespace orbelline {

struct Recording {
  std::filesystem::path url;  // the work movie
  int64_t frames = 0;         // video frames written
  int64_t dropped = 0;        // frame slots with a composed frame that could not be written
  int64_t skipped = 0;        // frame slots jumped over between two taken slots
  int64_t slowestTickMs = 0;  // longest render time of one frame, truncated
  int64_t cameraRepeats = 0;  // recorded ticks that reused the previous camera frame
  int64_t cameraDropped = 0;  // camera frames thrown away unused while recording
  int64_t sessionStartNs = 0; // host time (CLOCK_MONOTONIC, ns) of the movie's time 0
};

}  // namespace orbelline
