#pragma once
// A Finalizer run that follows a recording. Started once the writer has created the work movie, it
// reads the movie as the writer commits it (a fragment every 2 s), copies the video and mixes,
// limits and encodes the sound into the finished file, built beside the work movie under
// Finalizer::buildingPathFor's name. Its threads run in the idle scheduling class (RunPriority):
// the recording never waits for it, and on a busy machine it falls behind instead.
//
// At the stop, finish() marks the movie complete, brings the run's threads back to normal
// scheduling, lets it catch up (progress as Finalizer::run's, over the movie's duration), writes
// the index at the front and moves the file to its place. It is Finalizer::run's own run, over
// the same bytes, so it gives the same packets; when it fails the caller runs the Finalizer
// after the fact.
//
// Main thread. The work is done on the run's queues; this object holds what they share with it:
// the GrowingFile, the RunPriority, the duration for progress (atomic) and the progress target
// (main thread only).
#include <QCoroTask>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace orbelline {

class GrowingFile;
class RunPriority;

struct FollowingOptions {
  // For tests: runs before each video packet and each sound block, on that loop's queue.
  std::function<void()> pace;
  // False: normal scheduling from the start (tests that must not wait for an idle core).
  bool background = true;
};

class FollowingFinalizer {
 public:
  using Options = FollowingOptions;

  // Starts following workMovie (which the writer is creating or has created).
  static std::shared_ptr<FollowingFinalizer> start(std::filesystem::path workMovie,
                                                   Options options = {});
  // A run neither finished nor cancelled is cancelled.
  ~FollowingFinalizer();
  FollowingFinalizer(const FollowingFinalizer&) = delete;
  FollowingFinalizer& operator=(const FollowingFinalizer&) = delete;

  // The writer has closed the work movie: finishes the file and moves it to output (an existing
  // file there is replaced). Fails with the run's error (Finalizer::run's texts), after which
  // nothing is left of the file. Once only.
  QCoro::Task<> finish(std::filesystem::path output, std::function<void(double)> progress);
  // Gives up (the recording failed): the run stops and removes what it built.
  void cancel();

  const std::filesystem::path& buildingPath() const { return building_; }

 private:
  FollowingFinalizer(std::filesystem::path workMovie, Options options);

  const std::filesystem::path workMovie_;
  const std::filesystem::path building_;
  const std::shared_ptr<GrowingFile> growth_;
  const std::shared_ptr<RunPriority> priority_;
  const std::shared_ptr<std::atomic<double>> duration_;
  const std::shared_ptr<std::function<void(double)>> progress_;  // main thread only
  std::optional<QCoro::Task<>> run_;
  bool finishing_ = false;
};

}  // namespace orbelline
