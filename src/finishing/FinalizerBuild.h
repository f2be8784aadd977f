#pragma once
// The Finalizer's one run, shared by the run after the fact (Finalizer::run) and the run that
// follows a recording (FollowingFinalizer): what differs is only where the bytes come from, the
// threads' priority and when progress is known.
#include <QCoroTask>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "finishing/WorkMovieReader.h"

namespace orbelline {
class RunPriority;
}

namespace orbelline::Finalizer {

struct BuildOptions {
  // Every thread of the run joins it; null: normal scheduling.
  std::shared_ptr<RunPriority> priority;
  // The movie's duration for progress, read on the run's threads; 0: no progress yet.
  std::shared_ptr<std::atomic<double>> durationSeconds = std::make_shared<std::atomic<double>>(0);
  // When set, the run reads the duration of this complete file first.
  std::filesystem::path durationOf;
  // Progress below 1 (the caller reports the final 1), on the main thread.
  std::function<void(double)> progress;
  // For tests: runs before each video packet and each sound block, on that loop's queue.
  std::function<void()> pace;
};

// Builds the finished file of `bytes` at `output` (Finalizer::run's contract, without the final
// progress and without moving the file). A failed run removes what it wrote.
QCoro::Task<> build(MovieBytes bytes, std::filesystem::path output, BuildOptions options);

// Moves the complete file `building` to `output` (replacing a file there): a rename, or across
// file systems a copy beside output under a hidden name, flushed and renamed. On its own queue.
// Throws PlatformError with the platform's reason; `building` is then left in place.
QCoro::Task<> placeFinishedFile(std::filesystem::path building, std::filesystem::path output);

}  // namespace orbelline::Finalizer
