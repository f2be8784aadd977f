/*
 * Runs one build alongside a recording and steers it through shared state. The constructor starts
 * the build with pointers to the growth mark, priority, duration and progress target. finish() and
 * cancel() then act on the running build by changing those objects, without touching its task.
 * finish() consumes that task, so it can run only once.
 */
#include "finishing/FollowingFinalizer.h"

#include <exception>
#include <system_error>

#include "core/SerialQueue.h"
#include "core/Tasks.h"
#include "finishing/Finalizer.h"
#include "finishing/FinalizerBuild.h"
#include "finishing/GrowingFile.h"
#include "finishing/RunPriority.h"
#include "finishing/WorkMovieReader.h"

namespace orbelline {

namespace fs = std::filesystem;

std::shared_ptr<FollowingFinalizer> FollowingFinalizer::start(fs::path workMovie, Options options) {
  return std::shared_ptr<FollowingFinalizer>(
      new FollowingFinalizer(std::move(workMovie), std::move(options)));
}

FollowingFinalizer::FollowingFinalizer(fs::path workMovie, Options options)
    : workMovie_(std::move(workMovie)),
      building_(Finalizer::buildingPathFor(workMovie_)),
      growth_(std::make_shared<GrowingFile>()),
      priority_(std::make_shared<RunPriority>(options.background)),
      duration_(std::make_shared<std::atomic<double>>(0)),
      progress_(std::make_shared<std::function<void(double)>>()) {
  Finalizer::BuildOptions build;
  build.priority = priority_;
  build.durationSeconds = duration_;
  build.progress = [target = progress_](double value) {
    // The target is empty until finish() sets it, so progress made while the recording runs is
    // dropped.
    if (*target) (*target)(value);
  };
  build.pace = std::move(options.pace);
  run_.emplace(Finalizer::build(MovieBytes::growing(workMovie_, growth_), building_, std::move(build)));
}

FollowingFinalizer::~FollowingFinalizer() {
  if (!finishing_) cancel();
}

void FollowingFinalizer::cancel() {
  // The run sees it at its next read, fails and removes its file; its task ends on its own.
  growth_->cancel();
  // Out of the idle class, the run gets to its failing read sooner on a busy machine.
  priority_->raise();
}

QCoro::Task<> FollowingFinalizer::finish(fs::path output, std::function<void(double)> progress) {
  finishing_ = true;
  *progress_ = progress;
  growth_->markComplete();
  priority_->raise();
  {
    auto queue = SerialQueue::make("orbellinelive.final.follow");
    std::atomic<double>* duration = duration_.get();
    const fs::path* movie = &workMovie_;
    // Measured only now because the closed movie has its full length; the queue keeps this
    // blocking read off the calling thread.
    co_await onQueue(queue, [duration, movie] { duration->store(movieDurationSeconds(*movie)); });
  }
  QCoro::Task<> running = std::move(*run_);
  run_.reset();
  co_await std::move(running);
  std::exception_ptr failure;
  try {
    QCoro::Task<> placing = Finalizer::placeFinishedFile(building_, output);
    co_await std::move(placing);
  } catch (...) {
    failure = std::current_exception();
  }
  // Only a failed move gets here; an error of the run itself leaves finish() at the co_await
  // above.
  if (failure) {
    std::error_code ignored;
    fs::remove(building_, ignored);
    std::rethrow_exception(failure);
  }
  if (progress) progress(1.0);
}

}  // namespace orbelline
