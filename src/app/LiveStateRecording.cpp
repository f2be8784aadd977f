// LiveState: recording control, the layout commands and finishing before quit.
#include <QPointer>

#include <cerrno>
#include <cmath>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "app/LiveState.h"
#include "core/ThreadCheck.h"
#include "app/StatusItem.h"
#include "app/WorkRecovery.h"
#include "engine/LiveEngine.h"
#include "core/Errors.h"
#include "core/Log.h"
#include "finishing/FollowingFinalizer.h"
#include "sound/MicCapture.h"

namespace orbelline {
namespace fs = std::filesystem;
namespace {

// Moves a file to a name that must not exist yet (an existing file there is never replaced). Works
// across file systems by copying and then removing the original.
bool moveWithoutReplacing(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);  // a Desktop folder may not exist yet
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  if (!fs::copy_file(from, to, fs::copy_options::none, error)) {
    if (error != std::errc::file_exists) fs::remove(to, error);
    return false;
  }
  fs::remove(from, error);
  return true;
}

// "Live <stamp> <n>.mov" beside "Live <stamp>.mov".
fs::path numberedWorkURL(const fs::path& url, int n) {
  return url.parent_path() /
         (url.stem().string() + " " + std::to_string(n) + url.extension().string());
}

bool pathTaken(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// The delay handed to the writer: the picture delay in seconds, 0 when no camera is chosen or the
// value is not a finite number.
double soundDelaySeconds(const std::string& cameraID, double pictureDelayMs) {
  if (cameraID.empty() || !std::isfinite(pictureDelayMs)) return 0;
  return pictureDelayMs / 1000.0;
}

}  // namespace

void LiveState::toggleRecording() {
  ASSERT_MAIN_THREAD();
  QPointer<LiveState> self(this);
  if (phase_ == Phase::idle) {
    post([self] {
      if (self) (void)self->startRecording();
    });
  } else if (phase_ == Phase::recording) {
    post([self] {
      if (self) (void)self->stopRecording();
    });
  }
}

QCoro::Task<> LiveState::startRecording() {
  ASSERT_MAIN_THREAD();
  if (phase_ != Phase::idle) co_return;
  setErrorMessage(std::nullopt);
  if (!services_.screen->source()->canCapture()) {
    setNeedsScreenPermission(true);
    setErrorMessage(
        "Orbelline Live cannot capture the screen. Start it in an X11 session (or allow screen "
        "capture when asked), then quit and reopen the app.");
    // Ask again where the session can (the portal's dialog on Wayland); a grant reads the displays
    // again and restarts the picture.
    (void)[](QPointer<LiveState> self) -> QCoro::Task<> {
      const bool granted = co_await self->services_.screen->request(true, self->choices_.store());
      if (!self || !granted) co_return;
      co_await self->refreshDisplays();
      if (self && !self->needsScreenPermission_ && self->phase_ == Phase::idle) {
        self->restartEngine();
      }
    }(QPointer<LiveState>(this));
    co_return;
  }
  if (!engine_) {
    setErrorMessage("The picture is still starting. Try again in a moment.");
    co_return;
  }
  setPhase(Phase::starting);
  // The window leaves the screen before the writer takes its first frame.
  if (services_.statusItem) {
    QPointer<LiveState> self(this);
    co_await services_.statusItem->clearScreen();
    if (!self) co_return;
    if (!engine_) {
      setPhase(Phase::idle);
      setErrorMessage("The picture is still starting. Try again in a moment.");
      co_return;
    }
  }
  recordingFailure_.reset();

  const double delay = soundDelaySeconds(cameraID_, pictureDelay_);
  fs::path url;
  try {
    url = services_.newWorkURL();
    std::shared_ptr<MicCapture> mic = micSound_.on ? mic_ : nullptr;
    std::shared_ptr<MicCapture> cameraMic =
        cameraSound_.on && !cameraSoundIsMic() ? cameraMic_ : nullptr;
    // Held before the writer makes the file, so that a launch-time recovery never takes it. A name
    // whose lock another process holds (its recording started in the same second) or where a movie
    // already lies (one kept or not yet recovered) is never written over: the next number is.
    workMovieLock_ = services_.lockWorkMovie(QString::fromStdString(url.string()));
    const fs::path firstChoice = url;
    for (int n = 2; !workMovieLock_ || pathTaken(url); ++n) {
      if (n > 99) {
        throw PlatformError("No free name for the work movie in " + url.parent_path().string());
      }
      const char* reason = workMovieLock_ ? "már létezik" : "másik folyamat írja";
      workMovieLock_.reset();
      const fs::path next = numberedWorkURL(firstChoice, n);
      logLine("Munkafájl neve foglalt (" + std::string(reason) + "): " + url.filename().string() +
              ", helyette: " + next.filename().string());
      url = next;
      workMovieLock_ = services_.lockWorkMovie(QString::fromStdString(url.string()));
    }
    engine_->startRecording(url, mic, cameraMic, delay, delay);
    // The finished file is built while the recording runs; at the stop only the rest is left.
    if (services_.follow) follower_ = services_.follow(url);
    workMovieURL_ = url;
  } catch (const std::exception& error) {
    follower_.reset();
    workMovieLock_.reset();
    setPhase(Phase::idle);
    setErrorMessage("Could not start the recording: " + std::string(error.what()));
    co_return;
  }

  if (!cameraID_.empty()) {
    const auto voice = voiceDevice();
    logLine("Hang szinkron: " + std::to_string(static_cast<int64_t>(std::trunc(delay * 1000))) +
            " ms (" + cameraName() + " + " + (voice ? voice->name : "no microphone") + ")");
  }
  startDate_ = services_.nowSeconds();
  setElapsed(0);
  setLastSaved(std::nullopt);
  setPhase(Phase::recording);
  logLine("Felvétel indul: " + url.filename().string());
  if (services_.statusItem) services_.statusItem->show();

  timer_ = std::make_unique<QTimer>();
  timer_->setInterval(500);
  QPointer<LiveState> self(this);
  connect(timer_.get(), &QTimer::timeout, this, [self] {
    if (self) self->tickClock();
  });
  timer_->start();
}

void LiveState::tickClock() {
  ASSERT_MAIN_THREAD();
  if (!startDate_) return;
  setElapsed(services_.nowSeconds() - *startDate_);
  if (services_.statusItem) services_.statusItem->update(elapsed_);
}

QCoro::Task<> LiveState::stopRecording() {
  ASSERT_MAIN_THREAD();
  if (phase_ != Phase::recording || !engine_) co_return;
  setPhase(Phase::saving);
  setSaveProgress(0);
  timer_.reset();
  if (services_.statusItem) services_.statusItem->hide();

  QPointer<LiveState> self(this);
  const std::shared_ptr<LiveEngine> engine = engine_;
  Recording recording;
  std::optional<std::string> failure;
  try {
    recording = co_await engine->stopRecording();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!self) co_return;
  const std::optional<std::string> stoppedBy = std::exchange(recordingFailure_, std::nullopt);
  if (failure) {
    // The work movie, if any, stays in the work folder, where the next launch recovers it.
    follower_.reset();  // gives up and removes what it built
    workMovieLock_.reset();
    if (stoppedBy) {
      // The writer failed while recording (a full disk): the cause has been said already; what
      // the user needs to know now is that nothing recorded so far is lost. A fragment header
      // the disk took only in part would keep the whole movie from opening: it goes.
      if (!workMovieURL_.empty()) trimUnfinishedBox(workMovieURL_);
      logLine("Munkafájl lezárása nem sikerült (" + *failure +
              "), a munkamappában marad a következő indításig");
      setErrorMessage("The recording stopped: " + *stoppedBy +
                      ". What was recorded up to then is kept and is finished the next time "
                      "Orbelline Live starts.");
    } else {
      setErrorMessage("Finishing the recording failed: " + *failure);
    }
    setPhase(Phase::idle);
    co_return;
  }
  logLine("Munkafájl kész: " + std::to_string(recording.frames) + " képkocka, " +
          std::to_string(recording.dropped) + " eldobva, " + std::to_string(recording.skipped) +
          " kihagyott hely, leglassabb " + std::to_string(recording.slowestTickMs) +
          " ms, kamera: " + std::to_string(recording.cameraRepeats) + " ismételt, " +
          std::to_string(recording.cameraDropped) + " eldobott");
  // Tasks with arguments are made first and awaited by name (GCC 12 may destroy a temporary in a
  // co_await operand twice).
  QCoro::Task<> finishing = finishRecording(recording.url);
  co_await std::move(finishing);
}

QCoro::Task<> LiveState::finishRecording(fs::path workMovie) {
  ASSERT_MAIN_THREAD();
  QPointer<LiveState> self(this);
  const fs::path output = services_.finishedURL("mp4", "");
  std::optional<std::string> failure;
  std::error_code ignored;
  fs::create_directories(output.parent_path(), ignored);  // a Desktop folder may not exist yet
  try {
    // Progress is stored by a task of its own on the main thread.
    std::function<void(double)> onProgress = [self](double progress) {
      if (self) self->post([self, progress] {
        if (self) self->setSaveProgress(progress);
      });
    };
    // The run that followed the recording finishes its file; when it fails, the Finalizer runs
    // after the fact, as it would have without it.
    bool followed = false;
    if (std::shared_ptr<FollowingFinalizer> follower = std::move(follower_)) {
      std::optional<std::string> followFailure;
      try {
        QCoro::Task<> following = follower->finish(output, onProgress);
        co_await std::move(following);
        followed = true;
      } catch (const std::exception& error) {
        followFailure = error.what();
      }
      if (!self) co_return;
      if (followFailure) {
        logLine("Felvétel közbeni keverés nem sikerült (" + *followFailure + "), keverés utólag");
        setSaveProgress(0);
      }
    }
    if (!followed) {
      QCoro::Task<> mixing = services_.finalize(workMovie, output, std::move(onProgress));
      co_await std::move(mixing);
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!self) co_return;
  if (!failure) {
    if (services_.arguments().contains("--keepwork")) {
      // Kept for inspection; when the name is taken the work movie stays in the work folder,
      // marked so that the next launch does not take it for an interrupted recording.
      if (!moveWithoutReplacing(workMovie, services_.desktop() / "work-test.mov") &&
          pathTaken(workMovie) && markWorkMovieKept(workMovie)) {
        logLine("Munkafájl a munkamappában marad: " + workMovie.string());
      }
    } else {
      fs::remove(workMovie, ignored);
    }
    workMovieLock_.reset();
    setLastSaved(output);
    logLine("Kész fájl: " + output.string());
    setPhase(Phase::idle);
    co_return;
  }
  fs::remove(output, ignored);  // what the mix may have begun
  const fs::path fallback = services_.finishedURL("mov", " (unmixed)");
  if (!moveWithoutReplacing(workMovie, fallback)) {
    // The Desktop takes no file at all (not writable, full, or not a folder): the work movie
    // stays where it is, unlocked, so the next launch's recovery tries again, and the message
    // names where it lies instead of a file that does not exist.
    logLine("Munkafájl nem került az Asztalra: " + workMovie.string());
    workMovieLock_.reset();
    setErrorMessage("Mixing the sound failed (" + *failure +
                    "). The recording could not be put on the Desktop either and is kept in " +
                    workMovie.string() + "; it is finished the next time Orbelline Live starts.");
    setPhase(Phase::idle);
    co_return;
  }
  workMovieLock_.reset();
  setErrorMessage("Mixing the sound failed (" + *failure +
                  "). The recording was saved with separate sound tracks: " +
                  fallback.filename().string());
  setPhase(Phase::idle);
}

QCoro::Task<> LiveState::finishBeforeQuit() {
  ASSERT_MAIN_THREAD();
  QPointer<LiveState> self(this);
  if (phase_ == Phase::recording) co_await stopRecording();
  while (self && self->phase_ == Phase::saving) {
    try {
      QCoro::Task<> pause = sleepFor(std::chrono::milliseconds(100));
      co_await std::move(pause);
    } catch (const TaskCancelled&) {
    }
  }
}

void LiveState::revealLastSaved() {
  ASSERT_MAIN_THREAD();
  if (!lastSaved_) return;
  services_.fileReveal->reveal(QString::fromStdString(lastSaved_->string()));
}

void LiveState::switchMain() {
  ASSERT_MAIN_THREAD();
  Layout next = layout_;
  next.main = next.main == Layout::Main::screen ? Layout::Main::camera : Layout::Main::screen;
  setLayout(next);
}

void LiveState::nextCorner() {
  ASSERT_MAIN_THREAD();
  Layout next = layout_;
  next.corner = Layout::nextCorner(next.corner);
  setLayout(next);
  next.pipOn = true;
  setLayout(next);
}

QCoro::Task<> LiveState::recoverInterrupted() {
  ASSERT_MAIN_THREAD();
  QPointer<LiveState> self(this);
  const std::optional<QString> recovered = co_await services_.recoverInterruptedRecordings();
  // A recording started meanwhile has cleared lastSaved for its own file.
  if (self && recovered && phase_ == Phase::idle) setLastSaved(fs::path(recovered->toStdString()));
}

}  // namespace orbelline
