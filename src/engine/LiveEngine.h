#pragma once
// LiveEngine: the live picture pipeline. It captures one display through a ScreenStream, takes
// frames from one camera, and runs a frame clock that composes the newest screen frame and the next
// camera frame into one picture (LiveCompositor), publishes a 480-pixel-wide preview about ten times
// a second, reports whether the camera delivers and at what rate, and, while recording, hands every
// composed frame to its recording path. It also owns the system sound path.
//
// The parts: LiveEngine.cpp (construction, start/stop, frame intake, frame clock, preview, camera
// reports), EngineRecording (engine/EngineRecording.h: the writer, its inputs, session times,
// frame and drop counts; one object on the engine queue) and EngineSystemSound
// (engine/EngineSystemSound.h: the tap, the system gain, the limiter and the levels).
//
// Threads and queues:
// - `queue_` ("orbellinelive.engine"): the frame clock (tick), system sound handling, camera
//   replacement and the recording (`recording_`, every writer state change). Fields marked
//   [engine queue] are touched only there (and during construction and the synchronous steps of
//   start/shutdown that run on it).
// - `captureQueue_` ("orbellinelive.frames"): screen and camera frame delivery.
// - `previewQueue_` ("orbellinelive.preview", utility priority): preview rendering.
// - `renderQueue_` ("orbellinelive.render") and `videoWriteQueue_` ("orbellinelive.videowrite"):
//   the recorded-frame pipeline.
// Locks (never two held together, no callback or platform call made while holding one):
// - `lock_` guards `layout_` (written from the main thread, read on `queue_`).
// - `frameLock_` guards `latestScreen_`, `screenSeenAt_`, `cameraFrames_`, `lastCameraFrame_` and
//   `cameraFrameCount_`, `screenPictureAt_` (written on `captureQueue_`, read on `queue_`).
//
// Frame timing: the screen stream grabs on a grid of 1/fps and the frame clock ticks half a period
// after each grab, so every tick normally finds the grab of its own period done. A recorded frame
// is timed by the grid time of the grab it shows, not by when the tick ran: a frame then shows
// what the screen held up to one period before its presentation time, as it must for the picture
// to stay in step with the sound (see docs/sync.md). A grab that finishes after its tick leaves
// that tick's slot to the previous picture's slot (taken already, so the slot is skipped).
// Every callback is delivered on the main thread (runOnMain).
//
// Lifetime: always owned by a std::shared_ptr (callbacks and queued work hold it weakly). The owner
// calls shutdown() before releasing it.
#include <QImage>
#include <QCoroTask>

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "compositor/Image.h"
#include "compositor/Layout.h"
#include "core/HostClock.h"
#include "core/MediaTime.h"
#include "core/PixelBuffer.h"
#include "core/ScreenSource.h"
#include "core/SerialQueue.h"
#include "core/CameraSource.h"
#include "engine/EngineRecording.h"
#include "engine/EngineSystemSound.h"
#include "engine/Recording.h"
#include "sound/AudioSampleBuffer.h"
#include "sound/SystemAudioSource.h"

namespace orbelline {

class ImageRenderer;
class LiveCompositor;
class MicCapture;
class ClapTap;

// The services an engine runs on: the composition root hands the platform's in (the session's
// screen source, systemAudioTaps on its sound server); tests put fakes in.
struct EngineServices {
  // Where the screen stream comes from; required (start() fails without one).
  std::shared_ptr<ScreenSource> screens;
  // The system sound source; absent = the engine runs without system sound.
  SystemAudioFactory systemAudio;
  // The clock the engine reads for its bookkeeping (frame times, camera arrivals, the screen
  // grid, level publishing). The queues' timers always run on the real clock: a test that moves
  // time itself also turns the frame clock off and calls tick().
  HostClock clock;
  // false: start() makes no frame-clock timer and the owner drives tick() itself (tests).
  bool frameClock = true;
};

// The output size for a display of displayWidth x displayHeight pixels and a wanted height: both
// even, at least 2, the height no larger than the display's, the display's aspect kept.
struct OutputSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const OutputSize&, const OutputSize&) = default;
};
OutputSize outputSizeFor(int displayWidth, int displayHeight, int outputHeight);


// A snapshot of the engine's bookkeeping, for tools and tests; counters() takes it on the engine
// queue.
struct EngineCounters {
  int64_t composedTicks = 0;          // ticks that composed a picture
  double lastComposeDtSeconds = 0;    // the step last handed to the compositor
  int64_t cameraDropped = 0;          // camera frames dropped while recording (over two waiting)
  int64_t cameraRepeats = 0;          // recorded ticks that showed the previous camera frame again
  size_t queuedCameraFrames = 0;      // camera frames waiting for a tick
  PixelBufferRef currentCamera;       // the camera frame in use
  PixelBufferRef latestScreen;        // the newest complete screen frame
  int64_t lastFrameIndex = -1;        // the grab slot of the last recorded frame; -1 = none
  std::shared_ptr<MicCapture> mic;        // the captures feeding the microphone and
  std::shared_ptr<MicCapture> cameraMic;  // camera-microphone tracks
  int64_t systemLimiterLookaheadFrames = 0;  // 0 until the first system sound buffer
  float appliedSystemGain = 1.0f;            // the gain the last system sound buffer ended on
};

// The message of an error delivered through onError (what() of the exception inside).
std::string errorDescription(const std::exception_ptr& error);

class LiveEngine : public std::enable_shared_from_this<LiveEngine> {
 public:
  // display: the display to capture. excludedProcessIds: processes whose windows should stay out
  // of the picture (X11 cannot leave windows out; kept for the record). outputHeight: the wanted
  // height in pixels. camera: an opened camera or none. Nothing runs until start().
  LiveEngine(DisplayInfo display, std::vector<int64_t> excludedProcessIds, int outputHeight,
             int fps, std::shared_ptr<CameraSource> camera, EngineServices services = {});
  ~LiveEngine();
  LiveEngine(const LiveEngine&) = delete;
  LiveEngine& operator=(const LiveEngine&) = delete;

  const int width;   // output width in pixels
  const int height;  // output height in pixels
  const int fps;     // frame-clock rate

  // Set before start(); every call is made on the main thread.
  std::function<void(QImage)> onPreview;
  std::function<void(bool)> onCameraReceiving;
  std::function<void(double)> onCameraFPS;
  std::function<void(std::vector<float>)> onSystemLevels;  // [left peak, right peak, min gain]
  // A stream that stopped by itself, or a writer failure. The exception inside is a PlatformError
  // or a LiveError; errorDescription() gives its message.
  std::function<void(std::exception_ptr)> onError;
  // Diagnostics (developer tools): called on the engine queue with every composed frame, before
  // it is recorded or previewed. Must return at once; render elsewhere if at all.
  std::function<void(const Image&)> onComposed;

  // Starts the system sound source, the screen stream, the camera and the frame clock. Throws the
  // stream's PlatformError when the stream cannot be set up or started (the tap, if made, stays
  // until shutdown). The work runs on the engine queue; the task resumes on the main thread.
  QCoro::Task<> start();
  // The same, blocking the calling thread (not the engine queue's own).
  void startBlocking();
  // Stops the frame clock, the system sound source, the camera and the stream. Does not touch a
  // recording. Safe to call twice.
  void shutdown();
  // Swaps the camera while the engine runs (asynchronously on the engine queue); none = no camera.
  void replaceCamera(std::shared_ptr<CameraSource> camera);

  // Layout (under `lock_`) and system gain (the system sound path's), from any thread.
  void setLayout(const Layout& layout);
  Layout layout() const;
  void setSystemGain(float gainLinear);
  float systemGain() const;

  // --- Recording (EngineRecording) ---
  // Starts writing the work movie at url. mic and cameraMic: running captures or none; delays in
  // seconds (positive = sound later). Throws PlatformError or LiveError. Called from the main
  // thread; never while a recording runs. The first recorded frame shows a screen picture taken
  // after this call (a new one from the stream; after kFirstPictureWaitSeconds without one, the
  // picture held), so whatever the caller took off the screen before it is not in the movie.
  void startRecording(const std::filesystem::path& url, std::shared_ptr<MicCapture> mic,
                      std::shared_ptr<MicCapture> cameraMic, double micDelaySeconds,
                      double cameraMicDelaySeconds);
  // Ends the recording; throws LiveError "Not recording." and the writer's failures.
  QCoro::Task<Recording> stopRecording();
  // Swaps the capture that feeds the microphone (false) or camera-microphone (true) track.
  void replaceMic(std::shared_ptr<MicCapture> capture, bool cameraSound);

  static constexpr double kFirstPictureWaitSeconds = EngineRecording::kFirstPictureWaitSeconds;
  // --- Clap measurement (LiveEngineClapTap.cpp) ---
  // Feeds tap with every camera frame the frame clock takes, timed by the slot it would be
  // recorded in (the clock then takes frames at its full rate, as while recording), and with mic's
  // stamped blocks, until stopClapTap(). Main thread; not while a recording runs (a recording
  // started meanwhile takes the microphone's sink over).
  void startClapTap(std::shared_ptr<ClapTap> tap, std::shared_ptr<MicCapture> mic);
  void stopClapTap();

  // One frame-clock step. Runs on the engine queue at every timer fire; with
  // EngineServices::frameClock false the owner calls it (never concurrently with engine work).
  void tick();

  // The engine's queues, for callers that must order work after the engine's (tests, tools).
  const std::shared_ptr<SerialQueue>& engineQueue() const { return queue_; }
  const std::shared_ptr<SerialQueue>& previewQueue() const { return previewQueue_; }
  const std::shared_ptr<SerialQueue>& renderQueue() const { return renderQueue_; }
  const std::shared_ptr<SerialQueue>& videoWriteQueue() const { return videoWriteQueue_; }
  // A snapshot of the bookkeeping. Waits for the engine queue: never call it from there.
  EngineCounters counters() const;
  // The shared rendering context (thread-safe).
  const std::shared_ptr<ImageRenderer>& renderer() const { return context_; }

 private:
  // Frame intake.
  void screenFrame(PixelBufferRef frame, FrameStatus status);  // on captureQueue_
  void cameraFrame(PixelBufferRef frame);                      // on captureQueue_
  void streamStopped(std::exception_ptr error);                // on captureQueue_
  void startCamera(const std::shared_ptr<CameraSource>& camera);  // on queue_
  void checkCamera(double now);                                   // on queue_, tick step 10
  void startPreview(double now, const Image& image);              // on queue_, tick step 11
  void deliverError(std::exception_ptr error);                    // any thread
  double clockSeconds() const { return services_.clock.nowSeconds(); }  // the engine clock

  // The time a frame composed now shows, on the grab grid: the grid time nearest to the stream's
  // last look at the screen, or to now when it has not looked within the last two periods (no
  // screen yet, or a stream that stalls). Frame times on one grid never round across slots.
  double frameTime(double now, double screenSeenAt) const;

  const DisplayInfo display_;
  const std::vector<int64_t> excludedProcessIds_;
  const EngineServices services_;

  std::shared_ptr<CameraSource> camera_;  // [engine queue]
  const std::shared_ptr<SerialQueue> queue_;
  const std::shared_ptr<SerialQueue> captureQueue_;
  const std::shared_ptr<SerialQueue> previewQueue_;
  bool previewBusy_ = false;             // [engine queue]
  const std::shared_ptr<SerialQueue> renderQueue_;
  const std::shared_ptr<SerialQueue> videoWriteQueue_;
  const std::shared_ptr<ImageRenderer> context_;  // thread-safe
  std::unique_ptr<LiveCompositor> compositor_;    // [engine queue]
  const std::shared_ptr<EngineRecording> recording_;  // used on queue_ (see EngineRecording.h)
  const std::shared_ptr<EngineSystemSound> systemSound_;  // see EngineSystemSound.h
  std::unique_ptr<ScreenStream> stream_;          // [start / shutdown, on queue_]
  std::shared_ptr<QueueTimer> timer_;             // [start / shutdown, on queue_]

  mutable std::mutex lock_;  // guards layout_
  Layout layout_;

  mutable std::mutex frameLock_;  // guards the six frame intake fields below
  PixelBufferRef latestScreen_;                // newest complete screen frame
  double screenSeenAt_ = 0;                    // seconds, the stream's last look (complete or idle)
  double screenPictureAt_ = 0;                 // seconds, the look that made latestScreen_
  std::deque<PixelBufferRef> cameraFrames_;    // not yet used, oldest first
  double lastCameraFrame_ = 0;                 // seconds, arrival of the newest camera frame
  int64_t cameraFrameCount_ = 0;               // arrivals in the current rate window

  double gridStart_ = 0;            // [engine queue] seconds of one grab of the screen stream's grid
  double startedAt_ = 0;            // [engine queue] start of the camera status watch; 0 = none
  bool cameraReceiving_ = true;     // [engine queue] last reported status
  double fpsWindowStart_ = 0;       // [engine queue] seconds; 0 = no window
  double reportedCameraFPS_ = 0;    // [engine queue] 0 = none reported
  PixelBufferRef currentCamera_;    // [engine queue] the camera frame in use
  double lastTick_ = 0;             // [engine queue] seconds of the last composed tick; 0 = none
  double lastPreview_ = 0;          // [engine queue] seconds the last preview was started
  double lastComposeDt_ = 0;        // [engine queue] dt handed to the compositor last (diagnostics)
  int64_t composedTicks_ = 0;       // [engine queue]
  std::shared_ptr<ClapTap> clapTap_;                  // [engine queue]
  std::shared_ptr<MicCapture> clapMic_;               // [engine queue]
};

}  // namespace orbelline
