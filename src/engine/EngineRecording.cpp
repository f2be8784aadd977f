// The live engine's recording path (see EngineRecording.h): installing the movie writer, timing
// composed frames on the frame-slot grid, the render -> videowrite pipeline, attached microphones,
// sound appends and the stop.
#include "engine/EngineRecording.h"

#include <algorithm>
#include <cmath>
#include <coroutine>

#include "compositor/ImageRenderer.h"
#include "core/Errors.h"
#include "core/HostClock.h"
#include "core/Log.h"
#include "core/ThreadCheck.h"
#include "core/Tasks.h"
#include "compositor/Image.h"
#include "engine/MovieWriter.h"
#include "engine/WriterSettings.h"
#include "sound/AudioBuffers.h"
#include "sound/MicCapture.h"

namespace orbelline {
namespace {

// At most this many recorded frames are being rendered or appended at once.
constexpr int64_t kMaxFramesInFlight = 3;

// Resumes the awaiting coroutine on the main thread once the writer has finished.
class FinishWriting {
 public:
  explicit FinishWriting(std::shared_ptr<MovieWriter> writer) : writer_(std::move(writer)) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    writer_->finishWriting([handle] { runOnMain([handle] { handle.resume(); }); });
  }
  void await_resume() const noexcept {}

 private:
  std::shared_ptr<MovieWriter> writer_;
};

std::exception_ptr writerError(const MovieWriter* writer, const char* fallback) {
  if (writer) {
    if (auto error = writer->error()) return std::make_exception_ptr(*error);
  }
  return std::make_exception_ptr(LiveError(fallback));
}

// What the engine queue hands over to finish a stopped recording.
struct StopStep {
  Recording result;
  std::shared_ptr<MovieWriter> writer;
};

}  // namespace

EngineRecording::EngineRecording(Pipeline pipeline) : pipeline_(std::move(pipeline)) {}

EngineRecording::~EngineRecording() = default;

void EngineRecording::start(const std::filesystem::path& url, std::shared_ptr<MicCapture> mic,
                            std::shared_ptr<MicCapture> cameraMic, double micDelaySeconds,
                            double cameraMicDelaySeconds,
                            std::function<void(std::exception_ptr)> onFailure) {
  const MediaTime micDelay = MediaTime::fromSeconds(micDelaySeconds, 48000);
  const MediaTime cameraMicDelay = MediaTime::fromSeconds(cameraMicDelaySeconds, 48000);

  std::shared_ptr<MovieWriter> writer = MovieWriter::create(url);
  // Whatever fails from here on leaves no partial file behind.
  auto abandon = [&writer] { writer->cancelWriting(); };

  auto videoInput = writer->addVideoInput(
      videoTrackSettings(pipeline_.width, pipeline_.height, pipeline_.fps));
  if (!videoInput) {
    abandon();
    throw LiveError("The video encoder could not be started.");
  }
  auto adaptor = std::make_shared<PixelBufferAdaptor>(videoInput);
  // Titled, so that players list the separate tracks (of an unmixed or recovered movie) by name.
  auto titled = [](SoundTrackSettings settings, const char* title, bool first) {
    settings.title = title;
    settings.defaultTrack = first;
    return settings;
  };
  auto systemInput = writer->addSoundInput(titled(soundTrackSettings(48000), "System sound", true));
  std::shared_ptr<WriterInput> micInput, cameraMicInput;
  if (mic) {
    micInput = writer->addSoundInput(titled(soundTrackSettings(mic->sampleRate()), "Microphone", false));
  }
  if (cameraMic) {
    cameraMicInput = writer->addSoundInput(
        titled(soundTrackSettings(cameraMic->sampleRate()), "Camera microphone", false));
  }
  if (!systemInput || (mic && !micInput) || (cameraMic && !cameraMicInput)) {
    abandon();
    throw PlatformError("The sound encoder could not be started.");
  }
  if (!writer->startWriting()) {
    const auto error = writer->error();
    abandon();
    if (error) throw *error;
    throw LiveError("The file cannot be written: " + url.string());
  }

  std::string tracks = "Hangsávok: rendszer";
  if (mic) tracks += ", mikrofon (" + mic->device().name + ")";
  if (cameraMic) tracks += ", kamera hangja (" + cameraMic->device().name + ")";
  logLine(tracks);

  pipeline_.engineQueue->sync([&] {
    onFailure_ = std::move(onFailure);
    recordingAsked_ = pipeline_.clock.nowSeconds();
    writer_ = writer;
    adaptor_ = adaptor;
    videoInput_ = videoInput;
    systemInput_ = systemInput;
    micInput_ = micInput;
    cameraMicInput_ = cameraMicInput;
    mic_ = mic;
    cameraMic_ = cameraMic;
    micDelay_ = micDelay;
    cameraMicDelay_ = cameraMicDelay;
    sessionStart_.reset();
    lastFrameIndex_ = -1;
    frames_ = dropped_ = skipped_ = slowFrames_ = framesInFlight_ = 0;
    cameraRepeats_ = cameraDropped_ = 0;
    slowestTick_ = 0;
    stopping_ = false;
    failureReported_ = false;
  });
  attach(mic, false);
  attach(cameraMic, true);
}

void EngineRecording::attach(std::shared_ptr<MicCapture> capture, bool cameraSound) {
  if (!capture) return;
  // Set on the engine queue before this runs (start()'s synchronous step, or replaceMic
  // on the queue itself) and not changed until the next recording.
  const MediaTime delay = cameraSound ? cameraMicDelay_ : micDelay_;
  std::weak_ptr<EngineRecording> weak = weak_from_this();
  capture->setSink([weak, delay, cameraSound](AudioSampleBufferRef buffer) {
    AudioSampleBufferRef shifted = retimed(buffer, delay);
    auto recording = weak.lock();
    if (!recording) return;
    recording->pipeline_.engineQueue->async([weak, shifted = std::move(shifted), cameraSound] {
      if (auto self = weak.lock()) self->appendMicSound(shifted, cameraSound);
    });
  });
}

void EngineRecording::appendMicSound(const AudioSampleBufferRef& buffer, bool cameraSound) {
  ASSERT_ON_QUEUE(pipeline_.engineQueue);
  const std::shared_ptr<WriterInput>& input = cameraSound ? cameraMicInput_ : micInput_;
  if (!sessionStart_ || !writer_ || writer_->status() != WriterStatus::writing || !input ||
      !input->isReadyForMoreMediaData()) {
    return;
  }
  if (!input->appendSampleBuffer(buffer)) reportWriterFailure();
}

void EngineRecording::appendSystemSound(const AudioSampleBufferRef& buffer) {
  ASSERT_ON_QUEUE(pipeline_.engineQueue);
  // Written only from the first video frame on, and only while the track takes more; a buffer
  // the track is not ready for is lost silently.
  if (sessionStart_ && writer_ && writer_->status() == WriterStatus::writing && systemInput_ &&
      systemInput_->isReadyForMoreMediaData()) {
    if (!systemInput_->appendSampleBuffer(buffer)) reportWriterFailure();
  }
}

void EngineRecording::replaceMic(std::shared_ptr<MicCapture> capture, bool cameraSound) {
  std::weak_ptr<EngineRecording> weak = weak_from_this();
  pipeline_.engineQueue->async([weak, capture = std::move(capture), cameraSound] {
    auto self = weak.lock();
    if (!self) return;
    // A source that had no track at the start of the recording is not added later.
    if (!self->writer_ || !(cameraSound ? self->cameraMicInput_ : self->micInput_)) return;
    std::shared_ptr<MicCapture>& field = cameraSound ? self->cameraMic_ : self->mic_;
    if (field == capture) return;
    if (field) field->setSink(nullptr);
    field = capture;
    self->attach(capture, cameraSound);
  });
}

bool EngineRecording::isRecording() const { return writer_ != nullptr; }

bool EngineRecording::takesFrame(double now, bool hasScreen, double screenPictureAt) const {
  // A picture from before start() may still show what the caller took off the screen (the
  // application's own window).
  return sessionStart_ || !hasScreen || screenPictureAt >= recordingAsked_ ||
         now - recordingAsked_ >= kFirstPictureWaitSeconds;
}

void EngineRecording::appendFrame(const Image& image, double frameSeconds) {
  ASSERT_ON_QUEUE(pipeline_.engineQueue);
  if (stopping_ || !writer_ || !adaptor_ || !videoInput_) return;
  if (writer_->status() != WriterStatus::writing) {
    // The file stopped taking data (a full disk, a removed drive) while muxing on the writer's
    // queue: no append fails after that, so the failure is reported here, at the next tick.
    if (writer_->status() == WriterStatus::failed) reportWriterFailure();
    return;
  }
  const MediaTime shown = MediaTime::fromSeconds(frameSeconds, 1'000'000'000);
  if (!sessionStart_) {
    writer_->startSession(shown);
    sessionStart_ = shown;
  }
  // The frame slot of the time the frame shows: slot k is presented at sessionStart + k / fps.
  const int fps = pipeline_.fps;
  const int64_t k = std::llround(fps * (shown - *sessionStart_).seconds());
  if (k <= lastFrameIndex_) return;  // this slot is taken already

  PixelBufferRef buffer;
  if (framesInFlight_ < kMaxFramesInFlight) {
    if (auto pool = adaptor_->pixelBufferPool()) buffer = pool->acquire();
  }
  if (!buffer) {
    // The slot stays free, so it is also counted in `skipped` once a later slot is taken.
    dropped_ += 1;
    return;
  }
  // The free slots since the last taken one, counted once, when this slot is taken.
  if (lastFrameIndex_ >= 0) skipped_ += k - lastFrameIndex_ - 1;
  lastFrameIndex_ = k;
  framesInFlight_ += 1;
  const MediaTime pts = *sessionStart_ + MediaTime(k, fps);

  std::weak_ptr<EngineRecording> weak = weak_from_this();
  const RectF region{0, 0, static_cast<double>(pipeline_.width),
                     static_cast<double>(pipeline_.height)};
  pipeline_.renderQueue->async([weak, image, buffer, pts, region, renderer = pipeline_.renderer,
                                writer = writer_, adaptor = adaptor_, input = videoInput_,
                                videoWriteQueue = pipeline_.videoWriteQueue,
                                engineQueue = pipeline_.engineQueue] {
    const double t0 = hostNowSeconds();
    renderer->render(image, region, *buffer);
    const double renderSeconds = hostNowSeconds() - t0;
    videoWriteQueue->async([weak, buffer, pts, renderSeconds, writer, adaptor, input,
                            engineQueue] {
      bool attempted = false;
      bool ok = false;
      if (writer->status() == WriterStatus::writing && input->isReadyForMoreMediaData()) {
        attempted = true;
        ok = adaptor->append(buffer, pts);
      }
      engineQueue->async([weak, renderSeconds, attempted, ok] {
        if (auto self = weak.lock()) self->frameDone(renderSeconds, attempted, ok);
      });
    });
  });
}

void EngineRecording::frameDone(double renderSeconds, bool attempted, bool ok) {
  ASSERT_ON_QUEUE(pipeline_.engineQueue);
  framesInFlight_ -= 1;
  slowestTick_ = std::max(slowestTick_, renderSeconds);
  if (renderSeconds > 1.5 / pipeline_.fps) slowFrames_ += 1;
  if (ok) {
    frames_ += 1;
  } else if (attempted) {
    reportWriterFailure();
  } else {
    dropped_ += 1;
  }
}

QCoro::Task<Recording> EngineRecording::stop() {
  auto self = shared_from_this();
  const std::shared_ptr<SerialQueue> queue = pipeline_.engineQueue;
  std::shared_ptr<MicCapture> mic, cameraMic;
  queue->sync([&] {
    mic = mic_;
    cameraMic = cameraMic_;
  });
  if (mic) mic->setSink(nullptr);
  if (cameraMic) cameraMic->setSink(nullptr);
  queue->sync([&] { stopping_ = true; });

  // Everything already queued on the render and videowrite queues runs first.
  co_await onQueue(pipeline_.renderQueue, [] {});
  co_await onQueue(pipeline_.videoWriteQueue, [] {});
  StopStep step = co_await onQueue(queue, [this] {
    if (!writer_ || !videoInput_) throw LiveError("Not recording.");
    std::vector<std::shared_ptr<WriterInput>> inputs;
    for (const auto& input : {videoInput_, systemInput_, micInput_, cameraMicInput_}) {
      if (input) inputs.push_back(input);
    }
    if (slowFrames_ > 0) logLine("Lassan rajzolt képkockák: " + std::to_string(slowFrames_));
    StopStep out;
    out.result.url = writer_->url();
    out.result.frames = frames_;
    out.result.dropped = dropped_;
    out.result.skipped = skipped_;
    out.result.slowestTickMs = static_cast<int64_t>(slowestTick_ * 1000);
    out.result.cameraRepeats = cameraRepeats_;
    out.result.cameraDropped = cameraDropped_;
    if (sessionStart_) out.result.sessionStartNs = sessionStart_->convertScale(1'000'000'000).value;
    out.writer = writer_;
    const std::optional<MediaTime> start = sessionStart_;
    const int64_t lastFrameIndex = lastFrameIndex_;
    clearWriter();

    MovieWriter& writer = *out.writer;
    if (!start || writer.status() != WriterStatus::writing) {
      const std::exception_ptr error =
          writerError(&writer, "No picture arrived during the recording.");
      if (writer.status() == WriterStatus::writing) writer.cancelWriting();
      std::rethrow_exception(error);
    }
    writer.endSession(*start + MediaTime(lastFrameIndex + 1, pipeline_.fps));
    for (const auto& input : inputs) input->markAsFinished();
    return out;
  });
  co_await FinishWriting(step.writer);
  if (step.writer->status() != WriterStatus::completed) {
    std::rethrow_exception(writerError(step.writer.get(), "The file could not be finished."));
  }
  co_return step.result;
}

void EngineRecording::clearWriter() {
  ASSERT_ON_QUEUE(pipeline_.engineQueue);
  writer_.reset();
  adaptor_.reset();
  videoInput_.reset();
  systemInput_.reset();
  micInput_.reset();
  cameraMicInput_.reset();
  mic_.reset();
  cameraMic_.reset();
}

void EngineRecording::reportWriterFailure() {
  ASSERT_ON_QUEUE(pipeline_.engineQueue);
  if (failureReported_) return;
  failureReported_ = true;
  if (onFailure_) onFailure_(writerError(writer_.get(), "Write error during the recording."));
}

}  // namespace orbelline
