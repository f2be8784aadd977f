/*
 * Receives a screen cast from a PipeWire node and passes its pictures to a ScreenFrameHandoff,
 * which delivers them on the caller's queue. start() builds loop, context, core, registry and
 * stream in that order. After that PipeWire's events arrive through static callback tables that
 * forward to State: onParamChanged() stores the picture format, and onProcess() uses it to
 * describe the newest buffer. A stream error, a lost connection or a removed node all end in
 * reportStop(), which tells the owner at most once. teardown() takes everything down in nearly the
 * reverse order and serves stop(), the failure paths of start() and the destructor alike.
 */
#include "platform/wayland/PipeWireScreenStream.h"

#include <fcntl.h>
#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/Errors.h"
#include "core/HostClock.h"
#include "core/ThreadCheck.h"
#include "platform/wayland/ScreenFrameHandoff.h"

namespace orbelline {

namespace {

// pw_init() has to run before the other PipeWire calls. call_once also makes a second stream that
// starts at the same moment wait until it has finished.
void initPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Maps a DMA-BUF plane for reading for as long as it lives (between the sync ioctls).
class DmaBufReadMapping {
 public:
  // When mmap fails, data_ stays null; the caller has to test data(), and the destructor then does
  // nothing. The fd is borrowed, not owned: it must stay open for as long as this object lives,
  // because the destructor issues another ioctl on it.
  DmaBufReadMapping(int fd, size_t bytes) : fd_(fd), bytes_(bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<const uint8_t*>(p);
    dma_buf_sync sync{};
    // START and END bracket the CPU's reads, so that the exporter can make what the GPU wrote
    // visible to the CPU.
    sync.flags = DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ;
    ioctl(fd_, DMA_BUF_IOCTL_SYNC, &sync);
  }
  ~DmaBufReadMapping() {
    if (!data_) return;
    dma_buf_sync sync{};
    // The flags must name the same direction as the START call, and the access ends before the
    // pages are unmapped.
    sync.flags = DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ;
    ioctl(fd_, DMA_BUF_IOCTL_SYNC, &sync);
    munmap(const_cast<uint8_t*>(data_), bytes_);
  }
  // A copy would end the access and unmap the same pages a second time.
  DmaBufReadMapping(const DmaBufReadMapping&) = delete;
  DmaBufReadMapping& operator=(const DmaBufReadMapping&) = delete;
  const uint8_t* data() const { return data_; }

 private:
  int fd_;
  size_t bytes_;
  const uint8_t* data_ = nullptr;
};

}  // namespace

// The stream's objects and what its callbacks share. PipeWire gets a raw pointer to this struct,
// so the listeners must be removed before it dies; teardown() does that. It is held by shared_ptr
// because reportStop() needs a weak reference to itself for the queue.
struct PipeWireScreenStream::State : std::enable_shared_from_this<PipeWireScreenStream::State> {
  ScopedFd remoteFd;
  uint32_t nodeId = 0;
  ScreenStreamConfig config;
  std::shared_ptr<ScreenFrameHandoff> handoff;

  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  pw_registry* registry = nullptr;  // watches the node: the portal removes it with the session
  spa_hook registryListener{};
  spa_hook coreListener{};
  spa_hook streamListener{};

  // PipeWire thread only: the negotiated picture.
  spa_video_info_raw format{};
  // Until this is true, onProcess() gives buffers back unread, as it has no size or pixel order to
  // describe them with.
  bool formatKnown = false;

  // Stop reporting: the handler runs once, on the queue, and never after stop().
  std::shared_ptr<SerialQueue> queue;
  ScreenStopHandler onStop;
  std::atomic<bool> stopping{false};
  std::atomic<bool> stopReported{false};
  // Set at the first streaming state and never cleared. It tells the unconnected state of a stream
  // that has run from one that has not streamed yet.
  std::atomic<bool> streaming{false};
  std::atomic<int64_t> pictures{0};

  // Normally finds nothing to do, as the owner's destructor calls stop() first. That matters when
  // the queue's task holds the last reference, for then this runs on the queue.
  ~State() { teardown(); }

  void reportStop(const std::string& why);
  void onParamChanged(uint32_t id, const spa_pod* param);
  void onProcess();
  void onStateChanged(pw_stream_state state, const char* error);
  void teardown();
};

void PipeWireScreenStream::State::reportStop(const std::string& why) {
  // The order counts: while stopping, the first test ends the method without touching
  // stopReported. The exchange lets just one caller through when, say, a node removal and a stream
  // state change report the same end.
  if (stopping.load() || stopReported.exchange(true)) return;
  if (handoff) handoff->stop();
  auto error = std::make_exception_ptr(PlatformError(why));
  // The stream may be gone (stopped and released) by the time the queue runs this.
  std::weak_ptr<State> weak = weak_from_this();
  queue->async([weak, error] {
    auto self = weak.lock();
    // Tested again here because stop() may have been called after the task was queued; the handler
    // must stay silent then.
    if (self && !self->stopping.load() && self->onStop) self->onStop(error);
  });
}

// Called again whenever the format is renegotiated, so format always holds the last one that could
// be parsed. Other parameters and a cleared format (null param) leave it as it is.
void PipeWireScreenStream::State::onParamChanged(uint32_t id, const spa_pod* param) {
  ASSERT_ON_THREAD(pw_thread_loop_in_thread(loop), "on the PipeWire thread");
  if (id != SPA_PARAM_Format || !param) return;
  uint32_t mediaType = 0, mediaSubtype = 0;
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
    return;
  }
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  format = info;
  formatKnown = true;

  // Buffers we can read: shared memory, and DMA-BUFs mapped by hand.
  uint8_t buffer[256];
  // The pod is built inside the stack array, so params[0] must not be used after this method
  // returns.
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const int dataTypes = (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_DmaBuf);
  const spa_pod* params[1];
  // Asks for 4 buffers but accepts 2 to 16, each with a single block, which is why onProcess()
  // reads only datas[0]. dataType is a bit mask with one bit per SPA_DATA type.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
      SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 16),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(dataTypes)));
  pw_stream_update_params(stream, params, 1);
}

void PipeWireScreenStream::State::onProcess() {
  ASSERT_ON_THREAD(pw_thread_loop_in_thread(loop), "on the PipeWire thread");
  // Only the newest queued buffer matters; older ones go straight back.
  pw_buffer* newest = nullptr;
  // With three buffers waiting, the first two are requeued unread and the third is kept. A buffer
  // that is not given back is lost to the producer, and the stream would run dry.
  while (pw_buffer* b = pw_stream_dequeue_buffer(stream)) {
    if (newest) pw_stream_queue_buffer(stream, newest);
    newest = b;
  }
  if (!newest) return;
  // Taken before any mapping or copying, so that the time spent on them does not shift the capture
  // time.
  const int64_t arrivedNs = hostNowNs();
  spa_buffer* buffer = newest->buffer;
  if (formatKnown && buffer && buffer->n_datas > 0) {
    spa_data& plane = buffer->datas[0];
    const spa_chunk* chunk = plane.chunk;
    const bool usable = chunk && chunk->size > 0 && !(chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
    if (usable) {
      FeedPicture picture;
      picture.width = static_cast<int>(format.size.width);
      picture.height = static_cast<int>(format.size.height);
      // A missing stride is taken as tightly packed rows of 4 bytes a pixel: 1920 pixels give 7680
      // bytes.
      picture.strideBytes = chunk->stride > 0 ? chunk->stride : picture.width * 4;
      // Only the four layouts offered in start() can arrive, so whatever is not RGBx or RGBA is
      // BGRx or BGRA. The alpha forms are handled like the ones without.
      picture.order = (format.format == SPA_VIDEO_FORMAT_RGBx ||
                       format.format == SPA_VIDEO_FORMAT_RGBA)
                          ? FeedPixelOrder::rgbx
                          : FeedPixelOrder::bgrx;
      picture.captureTimeNs = arrivedNs;
      // The bytes from the plane's start to the end of the last row: 1920x1080 at stride 7680 and
      // offset 0 needs 8294400. A plane with a smaller maxsize is skipped, since reading it would
      // run past its end.
      const size_t needed = static_cast<size_t>(chunk->offset) +
                            static_cast<size_t>(picture.strideBytes) * picture.height;
      // Set for memory that PipeWire has mapped already; a DMA-BUF without a pointer is mapped in
      // the branch below.
      if (plane.data) {
        if (needed <= plane.maxsize) {
          picture.data = static_cast<const uint8_t*>(plane.data) + chunk->offset;
          handoff->offer(picture);
          pictures.fetch_add(1);
        }
      } else if (plane.type == SPA_DATA_DmaBuf && plane.fd >= 0) {
        // The mapping starts at byte 0 of the fd because mmap accepts only page-aligned offsets.
        // It therefore has to cover mapoffset as well, which is added to the pointer afterwards:
        // mapoffset 4096 and maxsize 8294400 map 8298496 bytes.
        const size_t mapped = static_cast<size_t>(plane.mapoffset) + plane.maxsize;
        if (needed <= plane.maxsize) {
          DmaBufReadMapping mapping(static_cast<int>(plane.fd), mapped);
          if (mapping.data()) {
            picture.data = mapping.data() + plane.mapoffset + chunk->offset;
            // Must happen inside this block: the pointer is dead once the mapping goes out of
            // scope.
            handoff->offer(picture);
            pictures.fetch_add(1);
          }
        }
      }
    }
  }
  // Only now, after offer() has returned, may the producer write to the buffer again. Skipped
  // pictures come through here too.
  pw_stream_queue_buffer(stream, newest);
}

// On the PipeWire thread, or on the thread that holds the loop's lock: pw_stream_connect() reports
// its first state change at once, from the caller's thread. Either way under the loop's lock.
void PipeWireScreenStream::State::onStateChanged(pw_stream_state state, const char* error) {
  if (state == PW_STREAM_STATE_STREAMING) streaming.store(true);
  if (state == PW_STREAM_STATE_ERROR) {
    reportStop(std::string("The screen stream failed: ") + (error ? error : "PipeWire error"));
  } else if (state == PW_STREAM_STATE_UNCONNECTED && streaming.load()) {
    reportStop("The screen stream ended: the desktop closed the screen cast");
  }
}

void PipeWireScreenStream::State::teardown() {
  // A null loop means never started or already torn down, which makes repeated calls harmless.
  if (!loop) return;
  pw_thread_loop_lock(loop);
  if (stream) {
    // The listener goes first, so that the disconnect below is not reported as the end of the
    // stream.
    spa_hook_remove(&streamListener);
    pw_stream_disconnect(stream);
    pw_stream_destroy(stream);
    stream = nullptr;
  }
  if (registry) {
    spa_hook_remove(&registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    registry = nullptr;
  }
  if (core) {
    spa_hook_remove(&coreListener);
    pw_core_disconnect(core);
    core = nullptr;
  }
  // The lock must be released before the stop, which waits for the thread to finish; a thread
  // waiting for the lock could never do so. For the same reason teardown() must not run on the
  // PipeWire thread itself.
  pw_thread_loop_unlock(loop);
  pw_thread_loop_stop(loop);
  // The context runs on the loop, so it is destroyed after the thread has ended but before the
  // loop.
  if (context) {
    pw_context_destroy(context);
    context = nullptr;
  }
  pw_thread_loop_destroy(loop);
  loop = nullptr;
}

namespace {

// The data pointer is the State passed to pw_stream_add_listener(). These lambdas capture nothing,
// as they must convert to plain C function pointers.
const pw_stream_events kStreamEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
    static_cast<PipeWireScreenStream::State*>(data)->onStateChanged(state, error);
  };
  events.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
    static_cast<PipeWireScreenStream::State*>(data)->onParamChanged(id, param);
  };
  events.process = [](void* data) { static_cast<PipeWireScreenStream::State*>(data)->onProcess(); };
  return events;
}();

const pw_core_events kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = [](void* data, uint32_t id, int, int res, const char* message) {
    // An error on the core object itself means the connection is gone.
    if (id != PW_ID_CORE) return;
    static_cast<PipeWireScreenStream::State*>(data)->reportStop(
        std::string("The screen stream ended: ") + (message ? message : spa_strerror(res)));
  };
  return events;
}();

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global_remove = [](void* data, uint32_t id) {
    auto* state = static_cast<PipeWireScreenStream::State*>(data);
    // The registry announces the removal of any object, so the id is compared with the node being
    // watched.
    if (id == state->nodeId) {
      state->reportStop("The screen stream ended: the desktop closed the screen cast");
    }
  };
  return events;
}();

}  // namespace

PipeWireScreenStream::PipeWireScreenStream(ScopedFd remoteFd, uint32_t nodeId,
                                           const ScreenStreamConfig& config)
    : state_(std::make_shared<State>()) {
  state_->remoteFd = std::move(remoteFd);
  state_->nodeId = nodeId;
  state_->config = config;
}

PipeWireScreenStream::~PipeWireScreenStream() { stop(); }

void PipeWireScreenStream::start(std::shared_ptr<SerialQueue> queue, ScreenFrameSink sink,
                                 ScreenStopHandler onStop) {
  State& s = *state_;
  if (s.loop) throw PlatformError("Screen capture: the stream was already started");
  if (!s.remoteFd.valid()) throw PlatformError("Screen capture: no PipeWire connection");
  initPipeWireOnce();
  // Copied, not moved: reportStop() needs the queue for the stop handler, and the handoff gets it
  // at the end.
  s.queue = queue;
  s.onStop = std::move(onStop);
  // Must exist before the stream is connected, because onProcess() uses it without a test.
  s.handoff = std::make_shared<ScreenFrameHandoff>(s.config);

  s.loop = pw_thread_loop_new("orbellinelive.pipewire", nullptr);
  if (!s.loop) throw PlatformError("PipeWire: cannot make a thread loop");
  s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
  if (!s.context) {
    s.teardown();
    throw PlatformError("PipeWire: cannot make a context");
  }
  if (pw_thread_loop_start(s.loop) < 0) {
    s.teardown();
    throw PlatformError("PipeWire: cannot start its thread");
  }

  // Held until the stream is connected, so that no event runs on the PipeWire thread while these
  // pointers are still being filled in.
  pw_thread_loop_lock(s.loop);
  // PipeWire takes the fd it is given; ours stays for a later stream on the same session.
  const int fd = fcntl(s.remoteFd.get(), F_DUPFD_CLOEXEC, 3);
  s.core = fd >= 0 ? pw_context_connect_fd(s.context, fd, nullptr, 0) : nullptr;
  if (!s.core) {
    // Saved at once, since the unlock and the teardown may overwrite errno. When fcntl failed,
    // this is its error.
    const int err = errno;
    // teardown() takes the lock itself and releases it once. The lock is recursive, so one still
    // held here would block the thread that teardown() waits for.
    pw_thread_loop_unlock(s.loop);
    s.teardown();
    throw PlatformError::fromErrno("PipeWire: cannot connect over the portal's remote", err);
  }
  pw_core_add_listener(s.core, &s.coreListener, &kCoreEvents, &s);
  s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
  // The registry is optional: without it the stream still runs, and its end is noticed only
  // through the core error and the stream's state.
  if (s.registry) pw_registry_add_listener(s.registry, &s.registryListener, &kRegistryEvents, &s);

  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                           "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr);
  s.stream = pw_stream_new(s.core, "Orbelline Live screen", props);
  if (!s.stream) {
    pw_thread_loop_unlock(s.loop);
    s.teardown();
    throw PlatformError("PipeWire: cannot make a stream");
  }
  pw_stream_add_listener(s.stream, &s.streamListener, &kStreamEvents, &s);

  // Any size (the node decides; we fit it), the four 32-bit layouts, at most fps pictures a second.
  uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_rectangle sizeDefault{static_cast<uint32_t>(s.config.width),
                            static_cast<uint32_t>(s.config.height)};
  spa_rectangle sizeMin{1, 1};
  spa_rectangle sizeMax{16384, 16384};
  spa_fraction rateNone{0, 1};
  // At 30 fps the range is 0/1 to 30/1 with 30/1 preferred; a configured rate of 0 or less counts
  // as 1. The plain framerate of 0/1 marks the stream as variable, so pictures may come only when
  // the screen changes.
  spa_fraction maxRateDefault{static_cast<uint32_t>(std::max(s.config.fps, 1)), 1};
  spa_fraction maxRateMin{0, 1};
  spa_fraction maxRateMax{static_cast<uint32_t>(std::max(s.config.fps, 1)), 1};
  const spa_pod* params[1];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
      SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                             SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&sizeDefault, &sizeMin, &sizeMax),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rateNone),
      SPA_FORMAT_VIDEO_maxFramerate,
      SPA_POD_CHOICE_RANGE_Fraction(&maxRateDefault, &maxRateMin, &maxRateMax)));
  // MAP_BUFFERS has PipeWire map shared-memory buffers, so that onProcess() finds them at
  // plane.data.
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                  PW_STREAM_FLAG_MAP_BUFFERS);
  const int res = pw_stream_connect(s.stream, PW_DIRECTION_INPUT, s.nodeId, flags, params, 1);
  pw_thread_loop_unlock(s.loop);
  if (res < 0) {
    s.teardown();
    throw PlatformError(std::string("PipeWire: cannot connect to the screen node: ") +
                        spa_strerror(res));
  }
  // Reached only when the connect succeeded, so a start() that throws leaves the handoff
  // unstarted.
  s.handoff->start(std::move(queue), std::move(sink));
}

void PipeWireScreenStream::stop() {
  State& s = *state_;
  // Set before anything else, so that an event arriving during the teardown, or a report already
  // on the queue, no longer reaches the stop handler.
  s.stopping.store(true);
  if (s.handoff) s.handoff->stop();
  s.teardown();
}

int64_t PipeWireScreenStream::picturesReceived() const { return state_->pictures.load(); }

}  // namespace orbelline
