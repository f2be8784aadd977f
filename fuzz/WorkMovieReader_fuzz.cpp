// Feeds arbitrary bytes, as a work movie held in memory, to the reading side of the Finalizer:
// opening and inspecting the movie, reading every video packet, and decoding and mixing every
// sound track to the end. Any outcome but a crash, a leak or a hang is fine: reading errors are
// exceptions. Seed corpus: fuzz/corpus/work-movie (small real work movies).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "finishing/WorkMovieReader.h"

namespace {

// Keeps each input quick: a damaged duration may ask for up to a day of (silent) sound, which the
// Finalizer would produce, but the fuzzer learns nothing from it.
constexpr int64_t mixLimitFrames = int64_t{20} * 60 * orbelline::SoundMixdown::sampleRate;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  using namespace orbelline;
  const auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  const MovieBytes movie = MovieBytes::memory(bytes);
  try {
    Demuxer demuxer(movie, true);
    const WorkMovieLayout layout = inspect(demuxer);
    if (layout.videoStream >= 0) {
      demuxer.readOnly(layout.videoStream);
      AVPacket* packet = av_packet_alloc();
      try {
        while (demuxer.read(packet)) {
        }
      } catch (const std::exception&) {
      }
      av_packet_free(&packet);
    }
    if (!layout.soundStreams.empty()) {
      SoundMixdown mixdown(movie, layout.soundStreams, layout.soundEndFrame);
      std::vector<float> left(4096), right(4096);
      while (mixdown.position() < mixLimitFrames &&
             mixdown.read(left.data(), right.data(), 4096) > 0) {
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
