#include "finishing/Finalizer.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <vector>

#include "core/Errors.h"
#include "core/MainThread.h"
#include "core/SerialQueue.h"
#include "core/Tasks.h"
#include "core/ThreadCheck.h"
#include "finishing/AvHandles.h"
#include "finishing/FinalizerBuild.h"
#include "finishing/FinishedFile.h"
#include "finishing/RunPriority.h"
#include "finishing/WorkMovieReader.h"
#include "sound/Limiter.h"

namespace orbelline::Finalizer {
namespace {

namespace fs = std::filesystem;

constexpr int64_t mixBlockFrames = 4096;

// One run: what its steps and its two copy loops share. prepare() and complete() run on the video
// queue, copyVideo() on the video queue and copySound() on the audio queue at the same time; they
// share file_ (which has its own lock) and the failures (failureMutex_).
class Run {
 public:
  Run(MovieBytes bytes, fs::path output, BuildOptions options, const SerialQueue* videoQueue,
      const SerialQueue* audioQueue)
      : bytes_(std::move(bytes)),
        output_(std::move(output)),
        options_(std::move(options)),
        videoQueue_(videoQueue),
        audioQueue_(audioQueue) {}

  // Opens the movie, its readers and the output file, up to writing the file's header.
  void prepare() {
    ASSERT_ON_QUEUE(videoQueue_);
    if (!options_.durationOf.empty()) {
      options_.durationSeconds->store(movieDurationSeconds(options_.durationOf));
    }
    const MovieBytes& bytes = bytes_;
    demuxer_ = std::make_unique<Demuxer>(bytes, false);
    layout_ = inspect(*demuxer_);
    if (layout_.videoStream < 0) throw LiveError("The recording has no picture.");
    // Not probed: the movie's header holds every parameter the copy needs, and probing a stream
    // reads ahead up to seconds of packets, which a followed recording may not have written yet.
    demuxer_->readOnly(layout_.videoStream);
    const AVStream* video = demuxer_->context()->streams[layout_.videoStream];
    if (video->codecpar->codec_id == AV_CODEC_ID_NONE) {
      throw LiveError("The recording cannot be read.");
    }
    if (!layout_.soundStreams.empty()) {
      mixdown_ = std::make_unique<SoundMixdown>(bytes, layout_.soundStreams, layout_.soundEndFrame);
    }
    std::function<void()> onEncoderThread;
    if (options_.priority) {
      onEncoderThread = [priority = options_.priority] { priority->joinCurrentThread(); };
    }
    file_ = std::make_unique<FinishedFile>(output_, video, mixdown_ != nullptr, onEncoderThread);
    file_->start();
  }

  void copyVideo() {
    ASSERT_ON_QUEUE(videoQueue_);
    const AVStream* stream = demuxer_->context()->streams[layout_.videoStream];
    const double timeBaseSeconds = av_q2d(stream->time_base);
    auto packet = av::makePacket();
    double reported = -1;
    int64_t lastDts = AV_NOPTS_VALUE;
    try {
      while (!stopped_.load() && demuxer_->read(packet.get())) {
        if (options_.pace) options_.pace();
        // Known after the fact, and for a followed recording once it has stopped.
        const double durationSeconds = options_.durationSeconds->load();
        if (durationSeconds > 0 && packet->pts != AV_NOPTS_VALUE) {
          const double value =
              std::clamp(static_cast<double>(packet->pts) * timeBaseSeconds / durationSeconds,
                         0.0, 1.0);
          if (value > reported) {
            reported = value;
            if (options_.progress) {
              runOnMain([progress = options_.progress, value] { progress(value); });
            }
          }
        }
        // The copy keeps the movie's time stamps, which must keep rising.
        if (packet->dts != AV_NOPTS_VALUE) {
          if (lastDts != AV_NOPTS_VALUE && packet->dts <= lastDts) {
            throw LiveError("Reading the recording failed.");
          }
          lastDts = packet->dts;
        }
        if (!appendOrFail([&] {
              return file_->appendVideo(packet.get(), stream->time_base.num,
                                        stream->time_base.den);
            })) {
          break;
        }
      }
    } catch (...) {
      fail(readFailure_);
    }
    file_->markVideoFinished();
  }

  void copySound() {
    ASSERT_ON_QUEUE(audioQueue_);
    if (!mixdown_) return;
    Limiter limiter(SoundMixdown::sampleRate);
    std::vector<float> left(mixBlockFrames), right(mixBlockFrames);
    while (!stopped_.load()) {
      if (options_.pace) options_.pace();
      int64_t frames = 0;
      try {
        frames = mixdown_->read(left.data(), right.data(), mixBlockFrames);
      } catch (...) {
        fail(readFailure_);
        return;
      }
      if (frames == 0) {
        appendOrFail([&] { return file_->markSoundFinished(); });
        return;
      }
      limiter.process(left.data(), right.data(), frames, 1);
      if (!appendOrFail([&] { return file_->appendSound(left.data(), right.data(), frames); })) {
        return;
      }
    }
  }

  // After both loops: passes a failure on, or completes the file.
  void complete() {
    ASSERT_ON_QUEUE(videoQueue_);
    std::exception_ptr failure;
    {
      std::lock_guard lock(failureMutex_);
      failure = readFailure_ ? readFailure_ : writeFailure_;
    }
    if (!failure) {
      try {
        file_->finish();
        return;
      } catch (...) {
        failure = std::current_exception();
      }
    }
    file_.reset();  // removes the unfinished file
    std::rethrow_exception(failure);
  }

 private:
  // Runs one append; a write failure is recorded. False when the loop has to stop.
  template <typename Append>
  bool appendOrFail(Append append) {
    try {
      if (append()) return true;
      std::lock_guard lock(failureMutex_);
      if (!readFailure_ && !writeFailure_) {
        writeFailure_ = std::make_exception_ptr(LiveError("The finished file could not be written."));
      }
    } catch (...) {
      fail(writeFailure_);
    }
    return false;
  }

  // Records the current exception as the run's failure (the first one counts) and stops both loops.
  void fail(std::exception_ptr& slot) {
    {
      std::lock_guard lock(failureMutex_);
      if (!readFailure_ && !writeFailure_) slot = std::current_exception();
    }
    stopped_.store(true);
    file_->cancel();
  }

  const MovieBytes bytes_;
  const fs::path output_;
  BuildOptions options_;
  const SerialQueue* const videoQueue_;  // both outlive the run's steps
  const SerialQueue* const audioQueue_;
  WorkMovieLayout layout_;
  std::unique_ptr<Demuxer> demuxer_;       // the video's reader; video queue only
  std::unique_ptr<SoundMixdown> mixdown_;  // audio queue only
  std::unique_ptr<FinishedFile> file_;
  std::atomic<bool> stopped_{false};
  std::mutex failureMutex_;  // guards readFailure_ and writeFailure_
  std::exception_ptr readFailure_;
  std::exception_ptr writeFailure_;
};

}  // namespace

fs::path buildingPathFor(const fs::path& source) {
  fs::path building = source;
  building += ".finishing.mp4";
  return building;
}

QCoro::Task<> build(MovieBytes bytes, fs::path output, BuildOptions options) {
  auto videoQueue = SerialQueue::make("orbellinelive.final.video");
  auto audioQueue = SerialQueue::make("orbellinelive.final.audio");
  if (options.priority) {
    videoQueue->async([priority = options.priority] { priority->joinCurrentThread(); });
    audioQueue->async([priority = options.priority] { priority->joinCurrentThread(); });
  }
  const auto owner = std::make_shared<Run>(std::move(bytes), std::move(output), std::move(options),
                                           videoQueue.get(), audioQueue.get());
  // The run outlives every step below. The awaited steps capture a plain pointer: a temporary
  // with a destructor inside a co_await expression is not safe with this compiler's coroutines.
  Run* const job = owner.get();
  co_await onQueue(videoQueue, [job] { job->prepare(); });
  audioQueue->async([owner] { owner->copySound(); });
  co_await onQueue(videoQueue, [job] { job->copyVideo(); });
  co_await onQueue(audioQueue, [] {});  // the sound loop has ended
  co_await onQueue(videoQueue, [job] { job->complete(); });
}

QCoro::Task<> run(fs::path source, fs::path output, std::function<void(double)> progress) {
  const fs::path building = buildingPathFor(source);
  BuildOptions options;
  options.durationOf = source;
  options.progress = progress;
  QCoro::Task<> making = build(MovieBytes::file(source), building, std::move(options));
  co_await std::move(making);
  std::exception_ptr failure;
  try {
    QCoro::Task<> placing = placeFinishedFile(building, output);
    co_await std::move(placing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    std::error_code ignored;
    fs::remove(building, ignored);
    std::rethrow_exception(failure);
  }
  if (progress) progress(1.0);
}

}  // namespace orbelline::Finalizer
