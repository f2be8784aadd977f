/*
 * Records one source as a stream of float blocks, each stamped with its capture time on the host
 * clock. The constructor builds the format and channel map, connects and waits until the stream is
 * ready, or throws an Error naming the stage that failed. From then on the event thread drives
 * everything: readAvailable() drains the buffer into onBlock_, and a failed, terminated or moved
 * stream ends in stopped(). running_ joins the two sides, gating delivery and limiting onStopped_
 * to one report.
 */
#include "platform/pulse/PulseRecordStream.h"

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/error.h>
#include <pulse/sample.h>
#include <pulse/stream.h>

#include "core/HostClock.h"
#include "core/ThreadCheck.h"

namespace orbelline {

struct PulseRecordStreamCallbacks {
  static void stateChanged(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // stopped() may call the owner's handler, which must not destroy this object: connection_ is
    // still used on the next line.
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->stopped();
    self->connection_->signal();
  }
  static void readable(pa_stream*, size_t, void* userdata) {
    static_cast<PulseRecordStream*>(userdata)->readAvailable();
  }
  // With PA_STREAM_DONT_MOVE the server should never move the stream; should it happen anyway, the
  // stream now records something other than the chosen device, which is as good as stopped.
  static void moved(pa_stream*, void* userdata) {
    static_cast<PulseRecordStream*>(userdata)->stopped();
  }
};

namespace {

// The callbacks go first, because disconnecting leads to a state change and libpulse may hold its
// own reference for a while; a late call would reach an object that is gone.
void detach(pa_stream* stream) {
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

}  // namespace

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseConnection> connection, Spec spec,
                                     BlockHandler onBlock, std::function<void()> onStopped,
                                     int timeoutMs)
    : connection_(std::move(connection)),
      spec_(std::move(spec)),
      onBlock_(std::move(onBlock)),
      onStopped_(std::move(onStopped)) {
  pa_sample_spec sampleSpec{};
  sampleSpec.format = PA_SAMPLE_FLOAT32NE;
  sampleSpec.rate = spec_.rateHz;
  sampleSpec.channels = static_cast<uint8_t>(spec_.channels);
  // The check reads spec_.channels itself because the narrowed copy wraps: 257 channels would
  // become 1 and look valid.
  if (spec_.channels < 1 || spec_.channels > static_cast<int>(PA_CHANNELS_MAX) ||
      !pa_sample_spec_valid(&sampleSpec))
    throw Error(Stage::create, "pa_stream_new", PA_ERR_INVALID);
  frameBytes_ = pa_frame_size(&sampleSpec);

  pa_channel_map map{};
  if (static_cast<int>(spec_.positionKeys.size()) == spec_.channels) {
    map.channels = sampleSpec.channels;
    for (int i = 0; i < spec_.channels; ++i) {
      map.map[i] = pa_channel_position_from_string(spec_.positionKeys[static_cast<size_t>(i)].c_str());
      // One unknown key would make the whole map invalid; replacing it keeps the other channels'
      // positions.
      if (map.map[i] == PA_CHANNEL_POSITION_INVALID) map.map[i] = PA_CHANNEL_POSITION_AUX0;
    }
    if (!pa_channel_map_valid(&map)) pa_channel_map_init_extend(&map, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);
  } else {
    pa_channel_map_init_extend(&map, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);
  }

  PulseConnection::Lock lock(*connection_);
  stream_ = pa_stream_new(connection_->context(), spec_.streamName.c_str(), &sampleSpec, &map);
  if (!stream_) throw Error(Stage::create, "pa_stream_new", connection_->errorCode());
  pa_stream_set_state_callback(stream_, PulseRecordStreamCallbacks::stateChanged, this);
  pa_stream_set_read_callback(stream_, PulseRecordStreamCallbacks::readable, this);
  pa_stream_set_moved_callback(stream_, PulseRecordStreamCallbacks::moved, this);

  // fragsize asks the server for blocks of about framesPerBlock frames; without
  // PA_STREAM_ADJUST_LATENCY it would still deliver in large chunks.
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  // Stereo 32-bit float has 8-byte frames, so 480 frames per block ask for 3840 bytes. The fields
  // set to -1 leave the choice to the server.
  attr.fragsize = static_cast<uint32_t>(static_cast<size_t>(spec_.framesPerBlock) * frameBytes_);
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
      PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_, spec_.source.c_str(), &attr, flags) < 0) {
    // Read before detach(), whose own libpulse calls can change the context's last error.
    const int code = connection_->errorCode();
    detach(stream_);
    stream_ = nullptr;
    throw Error(Stage::connect, "pa_stream_connect_record", code);
  }
  const bool settled = connection_->waitUntil(
      [this] {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      },
      timeoutMs);
  if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) {
    int code = settled ? connection_->errorCode() : PA_ERR_TIMEOUT;
    if (code == PA_OK) code = PA_ERR_UNKNOWN;
    detach(stream_);
    stream_ = nullptr;
    throw Error(Stage::start, "pa_stream_connect_record", code);
  }
  // Set only now: during the wait above, stopped() finds false and stays quiet, so a failed start
  // is reported by the exception alone, and readAvailable() leaves early data unread.
  running_.store(true, std::memory_order_release);
}

PulseRecordStream::~PulseRecordStream() {
  // With the lock held no callback is running, and after detach() none can start. The lock is
  // released before connection_ is; if this is the last reference, the connection closes then, so
  // this must not run on the event thread.
  PulseConnection::Lock lock(*connection_);
  running_.store(false, std::memory_order_release);
  if (stream_) detach(stream_);
  stream_ = nullptr;
}

void PulseRecordStream::stopped() {
  ASSERT_ON_THREAD(connection_->isEventThread(), "on the PulseAudio event thread");
  // The exchange lets only the first of several causes through, such as a move followed by a
  // failure.
  if (running_.exchange(false, std::memory_order_acq_rel) && onStopped_) onStopped_();
}

void PulseRecordStream::readAvailable() {
  ASSERT_ON_THREAD(connection_->isEventThread(), "on the PulseAudio event thread");
  if (!stream_ || !running_.load(std::memory_order_acquire)) return;
  while (pa_stream_readable_size(stream_) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    // Zero bytes means an empty buffer, which must not be dropped. Null data with a nonzero size
    // is a hole in the recording, which must be dropped to get past it.
    if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
    if (!data) {
      ++droppedHoles_;
      pa_stream_drop(stream_);
      continue;
    }
    PulseRecordBlock block;
    block.samples = static_cast<const float*>(data);
    block.channels = spec_.channels;
    block.frames = static_cast<int64_t>(bytes / frameBytes_);
    block.sampleRateHz = spec_.rateHz;
    // For a record stream the latency is how long ago the first unread frame (the first frame of
    // this peek) was captured. libpulse measures it on CLOCK_MONOTONIC, the host clock.
    pa_usec_t latencyUs = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latencyUs, &negative) == 0) {
      const int64_t latencyNs = static_cast<int64_t>(latencyUs) * 1000;
      block.hostTimeValid = true;
      // A latency of 12,000 µs puts the first frame 12,000,000 ns before now; a negative one puts
      // it after now. This has to precede the drop, which moves the read position.
      block.hostTimeNs = hostNowNs() - (negative ? -latencyNs : latencyNs);
    }
    // The samples point into libpulse's buffer and end with the drop below, so the handler must
    // copy what it keeps. It runs with the loop locked and must leave this stream alive, as the
    // loop goes on using it.
    if (block.frames > 0) onBlock_(block);
    pa_stream_drop(stream_);
  }
}

}  // namespace orbelline
