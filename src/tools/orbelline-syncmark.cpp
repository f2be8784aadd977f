// orbelline-syncmark: puts picture–sound sync marks on the current X display and PulseAudio
// server: a number of times, at random gaps (so their phase against any frame clock varies), it
// fills the whole X screen white for a moment (black otherwise) and plays a short click into a
// sink whose first frame the server plays at the same host time.
//
//   orbelline-syncmark --sink NAME [--count N] [--lead-in S] [--min-gap S] [--max-gap S]
//                      [--flash-ms MS] [--buffer-ms MS] [--seed N] [--also-sink NAME --also-out FILE]
//                      [--every-ms P --offset-ms D]
//
// --every-ms puts the marks on a fixed grid of the host clock instead of at random gaps: each
// click plays D ms (--offset-ms, may be negative) after a multiple of P ms of CLOCK_MONOTONIC,
// one mark per period (the test-pattern camera's clapping bars meet at those multiples).
// --flash-ms 0 leaves the screen alone.//
// --also-sink plays the same click into a second sink at the same host time (its own stream and
// clock), so that one recording carries marks on two sound paths; that sink's mark, recheck and
// marks lines go to --also-out in the same format as the main output (flash times included), so
// each file is read on its own.
//
// How the two are lined up: a playback stream of silence into the sink runs from the start (a
// playback stream's clock is wrong by up to a few hundred ms during its first second or two, so
// the lead-in, 4 s by default, lets it settle before the first mark). For each mark a target host
// time T 250 ms ahead is chosen; the stream's own interpolated clock (pa_stream_get_time,
// CLOCK_MONOTONIC) tells which frame of the stream the server plays at T, and the click is written
// at that frame. The screen is filled at T less the time a fill takes the server (measured
// before the first mark), and the fill counts as done when the server has answered a round trip
// behind it.
//
// When the stream has already written past a mark's target (on a busy machine), the mark moves on
// by another 250 ms, up to three times, before the marker gives up.
//
// Output, one line per mark:
//   mark=N flashNs=F flashSpanUs=S clickNs=C errorMs=E
// F: host time (CLOCK_MONOTONIC, ns) at which the server had processed the white fill (the reply
// to the round trip behind it arrived); S: how long before F the fill was sent, so the screen
// turned white somewhere in [F - S, F]; C: the host time at which the server played the click's
// first frame, read back from the stream clock after it was played; E = (C - F) in ms, the
// marker's own residual. A mark during which the stream ran dry is printed with "underflow=1"
// (its click time is then unknown). At the end, each click's play time told by the stream clock
// as it reads then (recheck=N clickNs=C changeMs=D; D shows how far the clock's idea of the
// stream's latency moved since the mark), and marks=N underflows=U.
// Exit status 0 on success, 1 when the display or the sound server cannot be used, 2 for bad
// options.
#include <pulse/context.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <time.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/HostClock.h"
#include "platform/pulse/PulseConnection.h"
#include "tools/ToolOptions.h"

using namespace orbelline;

namespace {

constexpr int kRate = 48000;
constexpr int kClickFrames = 96;      // 2 ms
constexpr float kClickLevel = 0.8f;   // below the limiters' ceiling (-1 dBFS), so kept as it is
// A click is placed 250 ms ahead, beyond what the stream keeps written.
constexpr double kAheadSeconds = 0.250;
constexpr int kPlaceAttempts = 4;

struct Options {
  std::string sink;
  int count = 20;
  double leadInSeconds = 4;
  double minGapSeconds = 0.7;
  double maxGapSeconds = 2.3;
  double flashMs = 250;
  // How much the stream keeps written ahead: enough not to run dry on a loaded machine. It also
  // sets how far ahead a null sink renders, and with it how far the server's idea of when a
  // monitor's samples play strays from the player's: measured against the player's clock, the
  // monitor's stamps came 1.9, 0.7, 5.8 and 9.3 ms late with 20, 50, 100 and 200 ms.
  double bufferMs = 50;
  std::string alsoSink;  // empty: one sink
  std::string alsoOut;
  unsigned seed = std::random_device{}();
  double everyMs = 0;   // 0: random gaps
  double offsetMs = 0;
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "orbelline-syncmark: %s\nusage: orbelline-syncmark --sink NAME [--count N] "
               "[--lead-in S] [--min-gap S] [--max-gap S] [--flash-ms MS] [--buffer-ms MS] "
               "[--seed N] [--also-sink NAME --also-out FILE] [--every-ms P --offset-ms D]\n",
               problem.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  tools::ToolOptions args(usage);
  for (const char* name :
       {"sink", "count", "lead-in", "min-gap", "max-gap", "flash-ms", "buffer-ms", "seed",
        "also-sink", "also-out", "every-ms", "offset-ms"})
    args.add(name);
  args.parse(argc, argv);
  if (!args.positional().empty()) usage("unknown argument " + args.positional().front());
  Options options;
  options.sink = args.text("sink", "");
  options.count = static_cast<int>(args.number("count", options.count));
  options.leadInSeconds = args.number("lead-in", options.leadInSeconds);
  options.minGapSeconds = args.number("min-gap", options.minGapSeconds);
  options.maxGapSeconds = args.number("max-gap", options.maxGapSeconds);
  options.flashMs = args.number("flash-ms", options.flashMs);
  options.bufferMs = args.number("buffer-ms", options.bufferMs);
  if (args.isSet("seed")) options.seed = static_cast<unsigned>(args.number("seed", 0));
  options.alsoSink = args.text("also-sink", "");
  options.alsoOut = args.text("also-out", "");
  options.everyMs = args.number("every-ms", 0);
  options.offsetMs = args.number("offset-ms", 0, true);
  if (options.everyMs != 0 && (options.everyMs < 500 || std::abs(options.offsetMs) >= options.everyMs / 2))
    usage("--every-ms must be at least 500 and --offset-ms within half of it");
  if (options.sink.empty()) usage("--sink must be given");
  if (options.alsoSink.empty() != options.alsoOut.empty())
    usage("--also-sink and --also-out go together");
  if (options.count < 1) usage("--count must be at least 1");
  if (options.maxGapSeconds < options.minGapSeconds) usage("--max-gap is below --min-gap");
  if (options.everyMs == 0 && options.minGapSeconds * 1000 < options.flashMs + 200)
    usage("--min-gap too short for the flash");
  if (options.bufferMs < 10 || options.bufferMs > 200) usage("--buffer-ms must be 10 to 200");
  return options;
}

void sleepUntilNs(int64_t hostNs) {
  timespec when{static_cast<time_t>(hostNs / 1'000'000'000),
                static_cast<long>(hostNs % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) != 0) {
  }
}

// The whole X screen, filled black or white through the root window.
class ScreenFlasher {
 public:
  ScreenFlasher() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) {
      xcb_disconnect(connection_);
      throw std::runtime_error("cannot open the X display");
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    area_ = {0, 0, screen->width_in_pixels, screen->height_in_pixels};
    black_ = xcb_generate_id(connection_);
    white_ = xcb_generate_id(connection_);
    const uint32_t blackValue[] = {screen->black_pixel, 0};
    const uint32_t whiteValue[] = {screen->white_pixel, 0};
    // Without IncludeInferiors the fill stays behind any windows; the bench shows none.
    xcb_create_gc(connection_, black_, root_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, blackValue);
    xcb_create_gc(connection_, white_, root_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, whiteValue);
  }
  ~ScreenFlasher() {
    xcb_free_gc(connection_, black_);
    xcb_free_gc(connection_, white_);
    xcb_disconnect(connection_);
  }
  ScreenFlasher(const ScreenFlasher&) = delete;
  ScreenFlasher& operator=(const ScreenFlasher&) = delete;

  // Fills the screen and returns once the server has processed the fill (a round trip behind
  // it); the host time right after, and how long it took from sending.
  struct Done {
    int64_t hostNs = 0;
    int64_t spanNs = 0;
  };
  Done fill(bool white) {
    const int64_t sent = hostNowNs();
    xcb_poly_fill_rectangle(connection_, root_, white ? white_ : black_, 1, &area_);
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    const int64_t done = hostNowNs();
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("the X connection broke");
    return {done, done - sent};
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_gcontext_t black_ = 0, white_ = 0;
  xcb_rectangle_t area_{};
};

// A playback stream of silence into one sink that writes a click at a chosen stream frame.
// Its write callback runs on the connection's event thread; the other members are called from
// the main thread with the connection's lock held (they take it themselves).
class ClickStream {
 public:
  ClickStream(const std::string& sink, double bufferMs) : connection_("orbl-syncmark") {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
    PulseConnection::Lock lock(connection_);
    stream_ = pa_stream_new(connection_.context(), "Sync mark", &spec, nullptr);
    if (!stream_) throw std::runtime_error("cannot make a playback stream");
    pa_stream_set_write_callback(stream_, [](pa_stream*, size_t bytes, void* self) {
      static_cast<ClickStream*>(self)->write(bytes);
    }, this);
    pa_stream_set_underflow_callback(stream_, [](pa_stream*, void* self) {
      ++static_cast<ClickStream*>(self)->underflows;
    }, this);
    pa_stream_set_state_callback(stream_, [](pa_stream*, void* self) {
      static_cast<ClickStream*>(self)->connection_.signal();
    }, this);
    pa_buffer_attr attr{};
    attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(bufferMs * 1e3), &spec));
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, flags, nullptr, nullptr) < 0 ||
        !connection_.waitUntil([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; },
                               5000) ||
        pa_stream_get_state(stream_) != PA_STREAM_READY) {
      pa_stream_unref(stream_);
      throw std::runtime_error("cannot play into the sink \"" + sink + "\"");
    }
  }
  ~ClickStream() {
    PulseConnection::Lock lock(connection_);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  ClickStream(const ClickStream&) = delete;
  ClickStream& operator=(const ClickStream&) = delete;

  // Schedules the click at the stream frame the server plays at host time targetNs. False when
  // the stream clock cannot be read or that frame has been written already.
  bool schedule(int64_t targetNs) {
    PulseConnection::Lock lock(connection_);
    pa_usec_t streamUs = 0;
    if (pa_stream_get_time(stream_, &streamUs) < 0) return false;
    const int64_t now = hostNowNs();
    const double streamSeconds =
        static_cast<double>(streamUs) * 1e-6 + static_cast<double>(targetNs - now) * 1e-9;
    const auto index = static_cast<int64_t>(std::llround(streamSeconds * kRate));
    if (index < written_) return false;
    clickIndex_ = index;
    return true;
  }
  // The stream frame of the last scheduled click; -1 before the first.
  int64_t clickIndex() {
    PulseConnection::Lock lock(connection_);
    return clickIndex_;
  }
  // The host time at which the server played (or plays) stream frame `index`, from the stream
  // clock as it reads now; 0 when unknown.
  int64_t hostNsOfFrame(int64_t index) {
    PulseConnection::Lock lock(connection_);
    pa_usec_t streamUs = 0;
    if (index < 0 || pa_stream_get_time(stream_, &streamUs) < 0) return 0;
    const int64_t now = hostNowNs();
    const double ahead = static_cast<double>(index) / kRate - static_cast<double>(streamUs) * 1e-6;
    return now + static_cast<int64_t>(std::llround(ahead * 1e9));
  }

  std::atomic<int> underflows{0};

 private:
  // On the event thread: silence, with the click's frames where they fall into this write.
  void write(size_t bytes) {
    const auto frames = static_cast<int64_t>(bytes / (2 * sizeof(float)));
    buffer_.assign(static_cast<size_t>(frames) * 2, 0.0f);
    if (clickIndex_ >= 0) {
      const int64_t from = std::max(written_, clickIndex_);
      const int64_t to = std::min(written_ + frames, clickIndex_ + kClickFrames);
      for (int64_t i = from; i < to; ++i) {
        buffer_[static_cast<size_t>(2 * (i - written_))] = kClickLevel;
        buffer_[static_cast<size_t>(2 * (i - written_) + 1)] = kClickLevel;
      }
    }
    pa_stream_write(stream_, buffer_.data(), buffer_.size() * sizeof(float), nullptr, 0,
                    PA_SEEK_RELATIVE);
    written_ += frames;
  }

  PulseConnection connection_;
  pa_stream* stream_ = nullptr;
  std::vector<float> buffer_;  // event thread
  int64_t written_ = 0;        // frames written so far; event thread, read under the lock
  int64_t clickIndex_ = -1;    // stream frame of the click; set under the lock
};

// One sound path's clicks and where its lines go.
struct ClickPath {
  std::unique_ptr<ClickStream> stream;
  std::FILE* out = stdout;
  int underflowsBefore = 0;
  int underflowMarks = 0;
  struct Played {
    int64_t index;
    int64_t hostNs;
  };
  std::vector<Played> marks;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::unique_ptr<ScreenFlasher> screen;
  std::vector<ClickPath> paths(options.alsoSink.empty() ? 1 : 2);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> alsoFile(nullptr, std::fclose);
  try {
    screen = std::make_unique<ScreenFlasher>();
    paths[0].stream = std::make_unique<ClickStream>(options.sink, options.bufferMs);
    if (paths.size() > 1) {
      paths[1].stream = std::make_unique<ClickStream>(options.alsoSink, options.bufferMs);
      alsoFile.reset(std::fopen(options.alsoOut.c_str(), "w"));
      if (!alsoFile) throw std::runtime_error("cannot write " + options.alsoOut);
      paths[1].out = alsoFile.get();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orbelline-syncmark: %s\n", e.what());
    return 1;
  }
  std::mt19937 random(options.seed);
  std::uniform_real_distribution<double> gap(options.minGapSeconds, options.maxGapSeconds);

  try {
    // Black from the start; a few fills give the time a fill takes the server.
    std::vector<int64_t> spans;
    for (int i = 0; i < 5; ++i) spans.push_back(screen->fill(false).spanNs);
    std::sort(spans.begin(), spans.end());
    const int64_t fillNs = spans[spans.size() / 2];
    for (ClickPath& path : paths) {
      std::fprintf(path.out, "seed=%u fillUs=%lld\n", options.seed,
                   static_cast<long long>(fillNs / 1000));
      std::fflush(path.out);
    }

    int64_t next = hostNowNs() + static_cast<int64_t>(options.leadInSeconds * 1e9);
    for (int n = 0; n < options.count; ++n) {
      sleepUntilNs(next - static_cast<int64_t>(kAheadSeconds * 1e9));
      // On a busy machine the stream may have written past the target already (this thread woke
      // late, or the server asked for more): the mark then moves on by the look-ahead, a few times.
      int64_t target = 0;
      bool placed = false;
      for (int attempt = 0; attempt < kPlaceAttempts && !placed; ++attempt) {
        target = hostNowNs() + static_cast<int64_t>((attempt + 1) * kAheadSeconds * 1e9);
        if (options.everyMs > 0) {
          // The next grid point (plus the offset) at least the look-ahead away.
          const auto period = static_cast<int64_t>(options.everyMs * 1e6);
          const auto offset = static_cast<int64_t>(options.offsetMs * 1e6);
          target = ((target - offset) / period + 1) * period + offset;
        }
        placed = true;
        for (ClickPath& path : paths) placed = placed && path.stream->schedule(target);
      }
      if (!placed) {
        std::fprintf(stderr, "orbelline-syncmark: the click could not be placed\n");
        return 1;
      }
      for (ClickPath& path : paths) path.underflowsBefore = path.stream->underflows;
      sleepUntilNs(target - fillNs);
      ScreenFlasher::Done flash{target, 0};
      if (options.flashMs > 0) {
        flash = screen->fill(true);
        sleepUntilNs(flash.hostNs + static_cast<int64_t>(options.flashMs * 1e6));
        screen->fill(false);
      } else {
        sleepUntilNs(target + static_cast<int64_t>(kAheadSeconds * 1e9));
      }
      // By now the click has been played and the stream clock has been updated since.
      for (ClickPath& path : paths) {
        const int64_t index = path.stream->clickIndex();
        const int64_t played = path.stream->hostNsOfFrame(index);
        path.marks.push_back({index, played});
        const bool underflow = path.stream->underflows != path.underflowsBefore;
        path.underflowMarks += underflow ? 1 : 0;
        std::fprintf(path.out, "mark=%d flashNs=%lld flashSpanUs=%lld clickNs=%lld errorMs=%+.3f%s\n",
                     n, static_cast<long long>(flash.hostNs),
                     static_cast<long long>(flash.spanNs / 1000), static_cast<long long>(played),
                     static_cast<double>(played - flash.hostNs) / 1e6,
                     underflow ? " underflow=1" : "");
        std::fflush(path.out);
      }
      next = options.everyMs > 0 ? target + static_cast<int64_t>(options.everyMs * 0.6e6)
                                 : flash.hostNs + static_cast<int64_t>(gap(random) * 1e9);
    }
    // The stream clock read once more at the end: a click's play time told now differs from the
    // one told just after it when the clock's idea of the stream's latency moved meanwhile. (It
    // converts stream frames to time at the nominal rate, so over long runs a sink whose rate
    // differs from the host clock's puts the early marks' rechecks off by as much.)
    for (ClickPath& path : paths) {
      for (size_t n = 0; n < path.marks.size(); ++n) {
        const int64_t now = path.stream->hostNsOfFrame(path.marks[n].index);
        std::fprintf(path.out, "recheck=%zu clickNs=%lld changeMs=%+.3f\n", n,
                     static_cast<long long>(now),
                     static_cast<double>(now - path.marks[n].hostNs) / 1e6);
      }
      std::fprintf(path.out, "marks=%d underflows=%d\n", options.count, path.underflowMarks);
      std::fflush(path.out);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orbelline-syncmark: %s\n", e.what());
    return 1;
  }
  return 0;
}
