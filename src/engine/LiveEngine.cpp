/*
 * Composes the newest screen picture and the camera's frames into one image at each due tick and
 * hands it to the recording and to a small preview. Capture callbacks only store frames under
 * frameLock_; tick(), on the engine queue, takes them out, composes, and passes the image on with
 * a time rounded to the grab grid. The recording path and the system sound path are separate
 * objects that share the engine queue and the clock. Results for the owner (previews, levels,
 * camera state, errors) are delivered on the main thread through callbacks that hold the engine
 * weakly. shutdown() stops the frame clock first, then the sound, the camera and the screen
 * stream.
 */
#include "engine/LiveEngine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "compositor/ImageRenderer.h"
#include "compositor/LiveCompositor.h"
#include "core/Errors.h"
#include "engine/ClapTap.h"
#include "core/HostClock.h"
#include "core/Log.h"
#include "core/ThreadCheck.h"
#include "core/MainThread.h"
#include "core/Tasks.h"
#include "sound/MicCapture.h"

namespace orbelline {
namespace {

constexpr double kPreviewIntervalSeconds = 0.1;
// Clock readings are whole nanoseconds: a tick a tenth of a second after the last preview may
// read a hair under it, and must still count as due.
constexpr double kPreviewDueSeconds = kPreviewIntervalSeconds - 1e-6;
// Upper bound on the time step given to the compositor: after a stall of 1.5 s it is told 0.2 s,
// so whatever it advances by time does not leap.
constexpr double kMaxComposeDtSeconds = 0.2;
constexpr double kPreviewWidth = 480;
// A camera counts as receiving for this long after the first check even if nothing has come; later
// it must have delivered within the silence limit.
constexpr double kCameraGraceSeconds = 3;
constexpr double kCameraSilenceSeconds = 2;
constexpr double kRateWatchDelaySeconds = 2;
constexpr double kRateWindowSeconds = 3;
// In frames per second; smaller changes of the measured camera rate are not reported.
constexpr double kRateChangeToReport = 2;
constexpr int64_t kTimerLeewayNs = 1'000'000;

// Integer division drops the odd unit: 1081 becomes 1080.
int evenFloor(int value) { return value / 2 * 2; }

// The smallest rectangle with integer edges that contains rect.
RectF roundedOutwards(const RectF& rect) {
  // The size comes from the rounded edges, not from rounding the width: x 0.6 with width 1.0
  // covers 0 to 2, so the result is 2 wide where rounding the width alone would give 1.
  const double x0 = std::floor(rect.x), y0 = std::floor(rect.y);
  const double x1 = std::ceil(rect.x + rect.width), y1 = std::ceil(rect.y + rect.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

// Both sides come out even and at least 2, and the height is never raised above the display's,
// except to that minimum. A 1366x768 display with an output height of 720 gives 1366 / 768 * 720 =
// 1280.6, rounded to 1281 and then cut to 1280, so the size is 1280x720.
OutputSize outputSizeFor(int displayWidth, int displayHeight, int outputHeight) {
  const int pw = evenFloor(std::max(displayWidth, 0));
  const int ph = evenFloor(std::max(displayHeight, 0));
  const int h = evenFloor(std::max(std::min(ph, outputHeight), 0));
  OutputSize size;
  size.height = h >= 3 ? h : 2;
  // The divisor falls back to 1 so a display reported with no height cannot cause a division by
  // zero.
  const double aspect = static_cast<double>(pw) / (ph < 2 ? 1.0 : static_cast<double>(ph));
  const int w = evenFloor(static_cast<int>(std::lround(size.height * aspect)));
  size.width = w >= 3 ? w : 2;
  return size;
}

// Rethrowing is how the text is reached, since an exception_ptr cannot be read directly. A null
// pointer gives an empty string.
std::string errorDescription(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

// Members are initialised in declaration order, not in the order written here, so the sizes, the
// queues, services_ and context_ must stay declared ahead of compositor_, recording_ and
// systemSound_, which are built from them. fps is kept at 1 or more because frame periods are
// computed by dividing by it.
LiveEngine::LiveEngine(DisplayInfo display, std::vector<int64_t> excludedProcessIds,
                       int outputHeight, int fps_, std::shared_ptr<CameraSource> camera,
                       EngineServices services)
    : width(outputSizeFor(display.pixelWidth, display.pixelHeight, outputHeight).width),
      height(outputSizeFor(display.pixelWidth, display.pixelHeight, outputHeight).height),
      fps(std::max(fps_, 1)),
      display_(std::move(display)),
      excludedProcessIds_(std::move(excludedProcessIds)),
      services_(std::move(services)),
      camera_(std::move(camera)),
      queue_(SerialQueue::make("orbellinelive.engine", QueuePriority::userInteractive)),
      captureQueue_(SerialQueue::make("orbellinelive.frames", QueuePriority::userInteractive)),
      previewQueue_(SerialQueue::make("orbellinelive.preview", QueuePriority::utility)),
      renderQueue_(SerialQueue::make("orbellinelive.render", QueuePriority::userInteractive)),
      videoWriteQueue_(
          SerialQueue::make("orbellinelive.videowrite", QueuePriority::userInteractive)),
      context_(std::make_shared<ImageRenderer>()),
      compositor_(std::make_unique<LiveCompositor>(width, height, context_)),
      recording_(std::make_shared<EngineRecording>(EngineRecording::Pipeline{
          queue_, renderQueue_, videoWriteQueue_, context_, services_.clock, width, height,
          fps})),
      systemSound_(std::make_shared<EngineSystemSound>(queue_, services_.clock)) {}

LiveEngine::~LiveEngine() {
  // The owner is expected to have called shutdown(); this only makes sure nothing keeps firing.
  if (timer_) timer_->cancel();
  if (stream_) stream_->stop();
}

// The layout has its own lock, so a caller never waits for a tick's work; tick() copies it once
// and uses that copy for the whole frame.
void LiveEngine::setLayout(const Layout& layout) {
  std::lock_guard guard(lock_);
  layout_ = layout;
}

Layout LiveEngine::layout() const {
  std::lock_guard guard(lock_);
  return layout_;
}

void LiveEngine::setSystemGain(float gainLinear) { systemSound_->setGain(gainLinear); }

float LiveEngine::systemGain() const { return systemSound_->gain(); }

QCoro::Task<> LiveEngine::start() {
  // The engine stays alive until the task ends. The work is a named value: GCC 12 mishandles
  // lambda temporaries inside a co_await operand.
  std::shared_ptr<LiveEngine> self = shared_from_this();
  std::function<void()> work = [self] { self->startBlocking(); };
  co_await onQueue(queue_, std::move(work));
}

// An exception from the queued block is stored and rethrown once the sync has returned, so it
// reaches the caller instead of escaping on the queue. A missing or failing screen source ends the
// start, while a tap or camera that throws a std::exception is only logged.
void LiveEngine::startBlocking() {
  std::exception_ptr failure;
  queue_->sync([&] {
    try {
      std::weak_ptr<LiveEngine> weak = weak_from_this();
      // While recording, the limited system sound goes to its track.
      systemSound_->onSound = [recording = recording_](const AudioSampleBufferRef& buffer) {
        recording->appendSystemSound(buffer);
      };
      systemSound_->onLevels = [weak](std::vector<float> levels) {
        runOnMain([weak, levels = std::move(levels)] {
          if (auto self = weak.lock(); self && self->onSystemLevels) self->onSystemLevels(levels);
        });
      };
      systemSound_->start(services_.systemAudio);

      // The grabs run on this grid, the frame clock half a period behind it (see the header).
      const int64_t gridNs = services_.clock.nowNs();
      // Taken from the same clock reading as config.gridNs. frameTime() counts its slots from
      // here, so a second reading would shift recorded times against the grabs.
      gridStart_ = static_cast<double>(gridNs) * 1e-9;
      ScreenStreamConfig config;
      config.gridNs = gridNs;
      config.width = width;
      config.height = height;
      config.fps = fps;
      config.showsCursor = true;
      if (!services_.screens) throw LiveError("The engine has no screen source");
      auto stream = services_.screens->makeStream(display_, config);
      stream->start(
          captureQueue_,
          [weak](PixelBufferRef frame, FrameStatus status) {
            if (auto self = weak.lock()) self->screenFrame(std::move(frame), status);
          },
          [weak](std::exception_ptr error) {
            if (auto self = weak.lock()) self->streamStopped(std::move(error));
          });
      // Stored only after start() has returned, so a stream that failed to start is never left in
      // stream_.
      stream_ = std::move(stream);

      if (camera_) startCamera(camera_);

      if (services_.frameClock) {
        // The first tick comes half a period after the grid's start: at 50 fps grabs fall at 0, 20
        // and 40 ms and ticks at 10, 30 and 50 ms, which leaves a grab time to arrive before it is
        // composed. Without services_.frameClock no timer is made, and tick() has to be driven
        // from elsewhere on the engine queue.
        timer_ = queue_->makeTimer(gridNs + gridPeriodNs(fps) / 2, gridPeriodNs(fps),
                                   kTimerLeewayNs, [weak] {
          if (auto self = weak.lock()) self->tick();
        });
      }
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
}

// The frame clock goes first so that no tick composes while the sources are being taken down. The
// stream is moved out on the engine queue but stopped off it; stream_ is then null, so a second
// call or the destructor has no stream left to stop.
void LiveEngine::shutdown() {
  queue_->sync([&] {
    // On the engine queue no tick is running, so none starts after the cancel.
    if (timer_) timer_->cancel();
    timer_.reset();
  });
  systemSound_->stop();
  std::unique_ptr<ScreenStream> stream;
  queue_->sync([&] {
    if (camera_) camera_->stop();
    stream = std::move(stream_);
  });
  if (stream) stream->stop();
}

// Works as one step on the engine queue, so no tick sees a half-made change. A null camera leaves
// the engine without one.
void LiveEngine::replaceCamera(std::shared_ptr<CameraSource> camera) {
  std::weak_ptr<LiveEngine> weak = weak_from_this();
  queue_->async([weak, camera = std::move(camera)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    if (self->camera_) self->camera_->stop();
    // Declared outside the locked block so the old frames are released after frameLock_ is free,
    // and the capture queue does not wait for that.
    std::deque<PixelBufferRef> unused;
    {
      std::lock_guard guard(self->frameLock_);
      unused.swap(self->cameraFrames_);
    }
    self->currentCamera_.reset();
    // Zero means not started: the next checkCamera() begins a new grace period and a new rate
    // window. With the reported rate at 0, a new camera running at the same 30 fps as the old one
    // is reported again.
    self->startedAt_ = 0;
    self->fpsWindowStart_ = 0;
    self->reportedCameraFPS_ = 0;
    self->camera_ = std::move(camera);
    if (self->camera_) self->startCamera(self->camera_);
  });
}

void LiveEngine::startCamera(const std::shared_ptr<CameraSource>& camera) {
  ASSERT_ON_QUEUE(queue_);
  std::weak_ptr<LiveEngine> weak = weak_from_this();
  try {
    camera->start(captureQueue_, fps, [weak](PixelBufferRef frame) {
      if (auto self = weak.lock()) self->cameraFrame(std::move(frame));
    });
  } catch (const std::exception& e) {
    // The camera then simply delivers nothing, which the receiving report shows.
    logLine("Kamera nem indult: " + camera->name() + " (" + e.what() + ")");
  }
}

void LiveEngine::screenFrame(PixelBufferRef frame, FrameStatus status) {
  ASSERT_ON_QUEUE(captureQueue_);
  // The sink runs right after the stream looked at the screen: an idle frame says the picture
  // held is still what the screen shows. A complete frame that carries its capture time is timed
  // by it, so a slow copy does not make its picture look newer than it is.
  double seen = clockSeconds();
  if (frame && frame->captureTimeNs > 0) {
    // A frame captured 10 ms ago and handled at 10.000 s is timed 9.990 s. A capture time ahead of
    // the clock counts as age 0, so the result never lies in the future.
    seen -= static_cast<double>(std::max<int64_t>(0, services_.clock.nowNs() - frame->captureTimeNs)) * 1e-9;
  }
  // Only screenSeenAt_ is renewed. screenPictureAt_ must keep the time of the last real picture,
  // because the recording's frame 0 waits for one taken after its start. Before the first picture
  // there is nothing to confirm.
  if (status == FrameStatus::idle) {
    std::lock_guard guard(frameLock_);
    if (latestScreen_) screenSeenAt_ = seen;
    return;
  }
  if (status != FrameStatus::complete || !frame) return;
  {
    std::lock_guard guard(frameLock_);
    std::swap(latestScreen_, frame);
    screenSeenAt_ = seen;
    screenPictureAt_ = seen;
  }
  // The previous frame goes back to its pool here, outside the lock.
}

// Only queues the frame; tick() trims the backlog. The arrival time feeds the silence test and the
// count feeds the rate measurement in checkCamera().
void LiveEngine::cameraFrame(PixelBufferRef frame) {
  ASSERT_ON_QUEUE(captureQueue_);
  if (!frame) return;
  const double arrival = clockSeconds();
  std::lock_guard guard(frameLock_);
  cameraFrames_.push_back(std::move(frame));
  lastCameraFrame_ = arrival;
  cameraFrameCount_ += 1;
}

void LiveEngine::streamStopped(std::exception_ptr error) { deliverError(std::move(error)); }

// May be called from any queue. onError is looked up on the main thread, and an error arriving
// after the engine is gone is dropped.
void LiveEngine::deliverError(std::exception_ptr error) {
  std::weak_ptr<LiveEngine> weak = weak_from_this();
  runOnMain([weak, error = std::move(error)] {
    if (auto self = weak.lock(); self && self->onError) self->onError(error);
  });
}

void LiveEngine::tick() {
  ASSERT_ON_QUEUE(queue_);
  const double now = clockSeconds();
  const bool recording = recording_->isRecording();
  const double sincePreview = now - lastPreview_;
  // A clap measurement takes the camera frames at every tick, as a recording does, but composes
  // only when a preview is due.
  const bool composes = recording || sincePreview >= kPreviewDueSeconds;
  // The camera queue is left alone on a skipped tick; the next tick that goes on trims what has
  // piled up.
  if (!composes && !clapTap_) return;

  // The first tick has no predecessor and assumes one frame period. Since lastTick_ moves only on
  // composing ticks, dt spans the time since the last composed image, about 0.1 s when only
  // previews are made.
  const double dt = lastTick_ != 0 ? now - lastTick_ : 1.0 / fps;
  if (composes) lastTick_ = now;

  Layout layout;
  {
    std::lock_guard guard(lock_);
    layout = layout_;
  }

  PixelBufferRef screen;
  double screenSeenAt = 0;
  double screenPictureAt = 0;
  PixelBufferRef previousCamera;
  std::vector<PixelBufferRef> trimmed;  // released outside the lock (allocates only when used)
  {
    std::lock_guard guard(frameLock_);
    screen = latestScreen_;
    screenSeenAt = screenSeenAt_;
    screenPictureAt = screenPictureAt_;
    // One frame is used now and at most one is kept for the next tick, which evens out uneven
    // arrival without building up delay. With 5 queued, the 3 oldest are dropped, the fourth is
    // shown and the fifth stays. Dropped frames are counted only while recording.
    const size_t n = cameraFrames_.size();
    if (n >= 3) {
      const size_t excess = n - 2;
      if (recording) recording_->countCameraDropped(static_cast<int64_t>(excess));
      trimmed.assign(std::make_move_iterator(cameraFrames_.begin()),
                     std::make_move_iterator(cameraFrames_.begin() + static_cast<long>(excess)));
      cameraFrames_.erase(cameraFrames_.begin(), cameraFrames_.begin() + static_cast<long>(excess));
    }
    // An empty queue leaves currentCamera_ in place, so the same picture is composed again,
    // counted as a repeat while recording. The replaced frame moves to previousCamera, which
    // outlives the lock.
    if (!cameraFrames_.empty()) {
      previousCamera = std::exchange(currentCamera_, std::move(cameraFrames_.front()));
      cameraFrames_.pop_front();
    } else if (recording && currentCamera_) {
      recording_->countCameraRepeat();
    }
  }
  if (clapTap_ && previousCamera != currentCamera_ && currentCamera_)
    clapTap_->picture(*currentCamera_, frameTime(now, screenSeenAt));
  if (!composes) return;

  std::optional<Image> screenImage;
  if (screen) screenImage = Image::fromPixelBuffer(screen);
  std::optional<Image> cameraImage;
  if (currentCamera_) {
    cameraImage = Image::fromPixelBuffer(
        currentCamera_, currentCamera_->fullRange ? YuvColorSpace::jpeg : YuvColorSpace::bt601);
  }

  lastComposeDt_ = std::min(dt, kMaxComposeDtSeconds);
  composedTicks_ += 1;
  const Image image = compositor_->compose(std::move(screenImage), std::move(cameraImage), layout,
                                           lastComposeDt_);

  if (onComposed) onComposed(image);
  // Frame 0 waits for a screen picture taken after the recording was asked for.
  if (recording && recording_->takesFrame(now, screen != nullptr, screenPictureAt))
    recording_->appendFrame(image, frameTime(now, screenSeenAt));

  // A recording composes at every tick, but previews and camera checks keep their slower pace.
  // lastPreview_ moves only when a preview starts, so one held back by previewBusy_ is started at
  // the first tick after the busy one ends.
  if (sincePreview < kPreviewDueSeconds) return;
  if (camera_) checkCamera(now);
  if (!previewBusy_) startPreview(now, image);
}

// Runs on the engine queue, so the values belong to the same moment between two ticks; the queued
// and latest frames also need frameLock_, because the capture queue writes them.
EngineCounters LiveEngine::counters() const {
  EngineCounters out;
  queue_->sync([&] {
    out.composedTicks = composedTicks_;
    out.lastComposeDtSeconds = lastComposeDt_;
    out.cameraDropped = recording_->cameraDropped();
    out.cameraRepeats = recording_->cameraRepeats();
    out.currentCamera = currentCamera_;
    out.lastFrameIndex = recording_->lastFrameIndex();
    out.mic = recording_->mic();
    out.cameraMic = recording_->cameraMic();
    out.systemLimiterLookaheadFrames = systemSound_->limiterLookaheadFrames();
    out.appliedSystemGain = systemSound_->appliedGain();
    std::lock_guard guard(frameLock_);
    out.queuedCameraFrames = cameraFrames_.size();
    out.latestScreen = latestScreen_;
  });
  return out;
}

double LiveEngine::frameTime(double now, double screenSeenAt) const {
  const double period = 1.0 / fps;
  const double age = now - screenSeenAt;
  const double shown = screenSeenAt > 0 && age >= 0 && age < 2 * period ? screenSeenAt : now;
  const int64_t grab = std::llround((shown - gridStart_) / period);
  return gridStart_ + static_cast<double>(grab) * period;
}

// Called only while a camera is set. Time runs from the first check after start or replacement,
// not from the camera's own start.
void LiveEngine::checkCamera(double now) {
  ASSERT_ON_QUEUE(queue_);
  double last = 0;
  {
    std::lock_guard guard(frameLock_);
    last = lastCameraFrame_;
  }
  if (startedAt_ == 0) startedAt_ = now;
  const double age = now - startedAt_;
  const bool receiving = age < kCameraGraceSeconds || now - last < kCameraSilenceSeconds;

  std::weak_ptr<LiveEngine> weak = weak_from_this();
  if (age > kRateWatchDelaySeconds) {
    // The first window opens with a count of zero, so frames from the camera's first seconds do
    // not distort the rate.
    if (fpsWindowStart_ == 0) {
      fpsWindowStart_ = now;
      std::lock_guard guard(frameLock_);
      cameraFrameCount_ = 0;
    }
    const double window = now - fpsWindowStart_;
    if (window >= kRateWindowSeconds) {
      int64_t count = 0;
      {
        std::lock_guard guard(frameLock_);
        count = std::exchange(cameraFrameCount_, 0);
      }
      // Divided by the real window length, since checks rarely fall exactly on 3 s: 93 frames in
      // 3.1 s give 30.
      const double rate = std::round(static_cast<double>(count) / window);
      fpsWindowStart_ = now;
      // After 30 was reported, 29 stays quiet and 28 is reported. A rate of 0 is not reported
      // here; silence shows through onCameraReceiving.
      if (rate > 0 && std::fabs(rate - reportedCameraFPS_) >= kRateChangeToReport) {
        reportedCameraFPS_ = rate;
        runOnMain([weak, rate] {
          if (auto self = weak.lock(); self && self->onCameraFPS) self->onCameraFPS(rate);
        });
      }
    }
  }

  // Only a change is sent to the main thread, not every check.
  if (receiving != cameraReceiving_) {
    cameraReceiving_ = receiving;
    runOnMain([weak, receiving] {
      if (auto self = weak.lock(); self && self->onCameraReceiving) {
        self->onCameraReceiving(receiving);
      }
    });
  }
}

void LiveEngine::startRecording(const std::filesystem::path& url, std::shared_ptr<MicCapture> mic,
                                std::shared_ptr<MicCapture> cameraMic, double micDelaySeconds,
                                double cameraMicDelaySeconds) {
  std::weak_ptr<LiveEngine> weak = weak_from_this();
  recording_->start(url, std::move(mic), std::move(cameraMic), micDelaySeconds,
                    cameraMicDelaySeconds, [weak](std::exception_ptr error) {
                      // A writer failure during recording reaches the owner through onError, the
                      // same way as a stopped screen stream.
                      if (auto self = weak.lock()) self->deliverError(std::move(error));
                    });
}

QCoro::Task<Recording> LiveEngine::stopRecording() {
  // The engine stays alive until the recording is finished.
  auto self = shared_from_this();
  co_return co_await recording_->stop();
}

void LiveEngine::replaceMic(std::shared_ptr<MicCapture> capture, bool cameraSound) {
  recording_->replaceMic(std::move(capture), cameraSound);
}

// Only one preview is under way at a time: previewBusy_ is set here and cleared back on the engine
// queue. A 1920x1080 image is scaled by 480 / 1920 = 0.25 to 480x270.
void LiveEngine::startPreview(double now, const Image& image) {
  ASSERT_ON_QUEUE(queue_);
  lastPreview_ = now;
  previewBusy_ = true;
  const double scale = kPreviewWidth / width;
  Image small = image.scaled(scale, scale);
  std::weak_ptr<LiveEngine> weak = weak_from_this();
  // The renderer and the queue are captured by value, so rendering needs no live engine; if it has
  // gone meanwhile, the bitmap is discarded.
  previewQueue_->async([weak, small = std::move(small), context = context_, queue = queue_] {
    QImage bitmap;
    try {
      bitmap = context->renderImage(small, roundedOutwards(small.extent()));
    } catch (const std::exception&) {
      bitmap = QImage();  // no preview this time; the next one is tried 0.1 s later
    }
    queue->async([weak, bitmap = std::move(bitmap)] {
      auto self = weak.lock();
      if (!self) return;
      // Cleared before the null test: a failed render must free the slot too, or no further
      // preview would ever start.
      self->previewBusy_ = false;
      if (bitmap.isNull()) return;
      runOnMain([weak, bitmap] {
        if (auto engine = weak.lock(); engine && engine->onPreview) engine->onPreview(bitmap);
      });
    });
  });
}

}  // namespace orbelline
