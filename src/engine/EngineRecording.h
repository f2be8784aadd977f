#pragma once
// EngineRecording: the live engine's recording path. While a recording runs it owns the movie
// writer and its inputs, takes the composed frames the frame clock hands it, times them on the
// frame-slot grid and sends them through the render -> videowrite pipeline, appends the system
// sound and the attached microphones' buffers, and counts the frames written, dropped and skipped
// and the camera frames repeated and dropped; stop() finishes the movie.
//
// Threads: LiveEngine makes it and uses it on the engine queue ("orbellinelive.engine"); every
// field is that queue's (start() and stop() do their steps there). A recorded frame is rendered
// on the render queue ("orbellinelive.render") and appended on the videowrite queue
// ("orbellinelive.videowrite"), which get what the step needs as values and report back to the
// engine queue; a microphone's sink runs on its capture's queue and hands the buffer to the
// engine queue. No lock.
//
// Lifetime: owned by LiveEngine through a std::shared_ptr for the engine's life, one recording
// after another; queued work holds it weakly.
#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/HostClock.h"
#include "core/MediaTime.h"
#include "core/SerialQueue.h"
#include "engine/Recording.h"
#include "sound/AudioSampleBuffer.h"

namespace orbelline {

class Image;
class ImageRenderer;
class MicCapture;
class MovieWriter;
class PixelBufferAdaptor;
class WriterInput;

class EngineRecording : public std::enable_shared_from_this<EngineRecording> {
 public:
  // What the recording path runs on: the engine's queues, renderer, clock and output.
  struct Pipeline {
    std::shared_ptr<SerialQueue> engineQueue;
    std::shared_ptr<SerialQueue> renderQueue;
    std::shared_ptr<SerialQueue> videoWriteQueue;
    std::shared_ptr<ImageRenderer> renderer;
    HostClock clock;
    int width = 0;
    int height = 0;
    int fps = 1;
  };
  explicit EngineRecording(Pipeline pipeline);
  ~EngineRecording();
  EngineRecording(const EngineRecording&) = delete;
  EngineRecording& operator=(const EngineRecording&) = delete;

  // How long frame 0 waits for a screen picture taken after start().
  static constexpr double kFirstPictureWaitSeconds = 0.5;

  // Caller's thread (the main thread), not while a recording runs. Starts writing the work movie
  // at url (see LiveEngine::startRecording); onFailure is called on the engine queue with the
  // writer's failure, once per recording. Throws PlatformError or LiveError.
  void start(const std::filesystem::path& url, std::shared_ptr<MicCapture> mic,
             std::shared_ptr<MicCapture> cameraMic, double micDelaySeconds,
             double cameraMicDelaySeconds, std::function<void(std::exception_ptr)> onFailure);
  // Ends the recording; throws LiveError "Not recording." and the writer's failures. Resumes on
  // the main thread.
  QCoro::Task<Recording> stop();
  // Any thread: swaps the capture that feeds the microphone (false) or camera-microphone (true)
  // track.
  void replaceMic(std::shared_ptr<MicCapture> capture, bool cameraSound);

  // ---- engine queue ----
  bool isRecording() const;  // a writer is present
  // Whether a frame composed at now is recorded: frame 0 waits for a screen picture taken after
  // start() (hasScreen: the engine has one; screenPictureAt: when it was taken), at most
  // kFirstPictureWaitSeconds.
  bool takesFrame(double now, bool hasScreen, double screenPictureAt) const;
  // frameSeconds: the engine-clock time the frame's picture shows, on the grab grid.
  void appendFrame(const Image& image, double frameSeconds);
  // The system sound, limited; written from the first video frame on while the track takes more.
  void appendSystemSound(const AudioSampleBufferRef& buffer);
  // The frame clock's camera bookkeeping while recording.
  void countCameraDropped(int64_t frames) { cameraDropped_ += frames; }
  void countCameraRepeat() { cameraRepeats_ += 1; }
  // For LiveEngine::counters().
  int64_t lastFrameIndex() const { return lastFrameIndex_; }
  int64_t cameraDropped() const { return cameraDropped_; }
  int64_t cameraRepeats() const { return cameraRepeats_; }
  const std::shared_ptr<MicCapture>& mic() const { return mic_; }
  const std::shared_ptr<MicCapture>& cameraMic() const { return cameraMic_; }

 private:
  void attach(std::shared_ptr<MicCapture> capture, bool cameraSound);  // caller's thread
  // A microphone buffer, already shifted by its delay, for the microphone (false) or
  // camera-microphone (true) track.
  void appendMicSound(const AudioSampleBufferRef& buffer, bool cameraSound);
  // The end of one recorded frame's trip through render and videowrite.
  void frameDone(double renderSeconds, bool attempted, bool ok);
  void clearWriter();
  void reportWriterFailure();

  const Pipeline pipeline_;
  std::function<void(std::exception_ptr)> onFailure_;
  std::shared_ptr<MovieWriter> writer_;
  std::shared_ptr<PixelBufferAdaptor> adaptor_;
  std::shared_ptr<WriterInput> videoInput_;
  std::shared_ptr<WriterInput> systemInput_;
  std::shared_ptr<WriterInput> micInput_;
  std::shared_ptr<WriterInput> cameraMicInput_;
  std::shared_ptr<MicCapture> mic_;
  std::shared_ptr<MicCapture> cameraMic_;
  MediaTime micDelay_ = MediaTime::zero();
  MediaTime cameraMicDelay_ = MediaTime::zero();
  std::optional<MediaTime> sessionStart_;  // host time of frame 0
  double recordingAsked_ = 0;              // engine-clock seconds of start()
  bool stopping_ = false;
  bool failureReported_ = false;
  int64_t lastFrameIndex_ = -1;
  int64_t framesInFlight_ = 0;
  int64_t frames_ = 0;
  int64_t dropped_ = 0;
  int64_t skipped_ = 0;
  int64_t slowFrames_ = 0;
  double slowestTick_ = 0;  // seconds, the longest render of one frame
  int64_t cameraRepeats_ = 0;
  int64_t cameraDropped_ = 0;
};

}  // namespace orbelline
