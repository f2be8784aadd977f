// The screen source of an X11 session: RandR monitors, and a stream that runs an X11ScreenGrabber
// on a strict timer of the stream's queue (on the grid the configuration gives, if any).
#include <atomic>
#include <mutex>

#include "core/Errors.h"
#include "core/HostClock.h"
#include "core/ScreenSource.h"
#include "platform/x11/X11ScreenGrabber.h"
#include "platform/x11/X11ScreenSource.h"

namespace orbelline {
namespace {

// Lives on the stream's queue: created by start(), used only by the timer's fires, released with
// the timer.
struct GrabLoop {
  std::unique_ptr<X11ScreenGrabber> grabber;
  ScreenFrameSink sink;
  ScreenStopHandler onStop;
  std::weak_ptr<QueueTimer> timer;
  bool failed = false;

  void fire() {
    if (failed) return;
    X11ScreenGrabber::Result result;
    try {
      result = grabber->grab();
    } catch (...) {
      // The stream ends here; the owner hears why once.
      failed = true;
      if (auto t = timer.lock()) t->cancel();
      if (onStop) onStop(std::current_exception());
      return;
    }
    sink(std::move(result.frame), result.status);
  }
};

class X11ScreenStream : public ScreenStream {
 public:
  // Connects to the display server at once, so the stream stays bound to the display it was made
  // for; throws PlatformError when that display cannot be grabbed.
  X11ScreenStream(const DisplayInfo& display, const ScreenStreamConfig& config)
      : grabber_(std::make_unique<X11ScreenGrabber>(display, config)),
        fps_(config.fps),
        gridNs_(config.gridNs) {}
  ~X11ScreenStream() override { stop(); }

  void start(std::shared_ptr<SerialQueue> queue, ScreenFrameSink sink,
             ScreenStopHandler onStop) override {
    if (!grabber_) throw PlatformError("Screen capture: the stream was already started");
    auto loop = std::make_shared<GrabLoop>();
    loop->grabber = std::move(grabber_);
    loop->sink = std::move(sink);
    loop->onStop = std::move(onStop);
    const int64_t periodNs = gridPeriodNs(fps_);
    const int64_t firstNs = gridNs_ > 0 ? gridNs_ : hostNowNs();
    auto timer = queue->makeTimer(firstNs, periodNs, 1'000'000, [loop] { loop->fire(); });
    loop->timer = timer;
    std::lock_guard guard(mutex_);
    timer_ = std::move(timer);
  }

  void stop() override {
    std::shared_ptr<QueueTimer> timer;
    {
      std::lock_guard guard(mutex_);
      timer = std::move(timer_);
    }
    // Once cancelled no fire starts; dropping the handle frees the loop (and the X resources)
    // after a fire that may still be running.
    if (timer) timer->cancel();
  }

 private:
  std::unique_ptr<X11ScreenGrabber> grabber_;  // handed to the grab loop by start()
  const int fps_;
  const int64_t gridNs_;
  std::mutex mutex_;  // guards timer_ (start and stop may come from different threads)
  std::shared_ptr<QueueTimer> timer_;
};

class X11ScreenSource : public ScreenSource {
 public:
  std::vector<DisplayInfo> displays() override { return x11Displays(); }
  bool canCapture() override { return x11CanCapture(); }
  std::unique_ptr<ScreenStream> makeStream(const DisplayInfo& display,
                                           const ScreenStreamConfig& config) override {
    return std::make_unique<X11ScreenStream>(display, config);
  }
};

}  // namespace

std::shared_ptr<ScreenSource> systemScreenSource() { return std::make_shared<X11ScreenSource>(); }

}  // namespace orbelline
