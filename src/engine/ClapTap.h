#pragma once
// ClapTap: the live side of the clap measurement. The engine feeds it every camera frame the frame
// clock takes (before composition, timed by the frame slot the picture would be recorded in) and
// the chosen microphone's stamped blocks (the host-clock time line a recording would give them,
// without the picture delay); it runs the two clap detectors and keeps the claps found.
//
// Threads: picture() on the engine queue only, sound() on the microphone's audio thread only (each
// detector is touched by its own thread alone); counts() and claps() from any thread. `lock_`
// guards `heard_`, `seen_` and their counts, and is held only to store or copy them. Neither
// feeding path allocates: the claps are kept in fixed arrays (further claps are counted, not kept).
#include <array>
#include <mutex>
#include <vector>

#include "core/PixelBuffer.h"
#include "engine/ClapDetector.h"
#include "sound/AudioSampleBuffer.h"

namespace orbelline {

class ClapTap {
 public:
  static constexpr int kMaxClaps = 64;

  struct Counts {
    int heard = 0;
    int seen = 0;
    double lastClapSeconds = 0;  // host time of the newest clap heard or seen; 0 = none
    // Mean of (the time a frame shows − the time it was taken), seconds; NaN before any frame.
    double pictureLagSeconds = 0;
  };
  struct Claps {
    std::vector<double> heard;  // host seconds
    std::vector<double> seen;
  };

  // A camera frame and the host time it shows (its captureTimeNs, when set, is when it was taken).
  void picture(const PixelBuffer& frame, double seconds);
  // A stamped microphone block.
  void sound(const AudioSampleBuffer& buffer);
  // A clap found by other means (a test's own claps), host seconds; from any thread.
  void addHeard(double seconds);
  void addSeen(double seconds);

  Counts counts() const;
  Claps claps() const;

 private:
  void keep(std::array<double, kMaxClaps>& list, int& count, double seconds);

  PictureClapDetector pictureDetector_;  // engine queue
  SoundClapDetector soundDetector_;      // audio thread

  mutable std::mutex lock_;
  std::array<double, kMaxClaps> heard_{};
  std::array<double, kMaxClaps> seen_{};
  int heardCount_ = 0;
  int seenCount_ = 0;
  double lastClap_ = 0;
  double lagSum_ = 0;
  int64_t lagCount_ = 0;
};

}  // namespace orbelline
