/*
 * Lists the V4L2 cameras and streams one of them to a sink on a serial queue. start() queues
 * configureAndStream(), which picks a format and rate, starts the device and launches pollLoop().
 * That thread dequeues buffers, converts them and posts the frames back to the queue, where
 * Delivery counts them and calls the sink. Both sides share the atomics in Delivery: pendingFrames
 * limits the frames under way, and stopped silences delivery. A capture can be started only once;
 * stop() joins the poll thread before it ends the stream.
 */
#include "platform/v4l2/CameraCapture.h"

#include <algorithm>
#include <cstdio>

#include "core/CommandLine.h"
#include "core/Errors.h"
#include "core/HostClock.h"
#include "core/Log.h"
#include "core/ThreadCheck.h"
#include "platform/v4l2/CameraFormatChoice.h"
#include "platform/v4l2/FrameConverter.h"
#include "platform/v4l2/V4l2Device.h"

namespace orbelline {
namespace {

constexpr int kBufferCount = 4;
// Decoded frames waiting on the frame queue; beyond this a frame is dropped at the source rather
// than piling up behind a busy queue.
constexpr int kMaxPendingFrames = 3;
constexpr int kPollTimeoutMs = 1000;
// Failed dequeues in a row (other than the device vanishing) after which the stream gives up.
constexpr int kMaxConsecutiveErrors = 10;
constexpr int64_t kFirstReportNs = 3'000'000'000;
constexpr int64_t kMeasureBaseNs = 4'000'000'000;
constexpr int64_t kMeasureEndNs = 10'000'000'000;
constexpr size_t kLatencySamples = 60;

MediaTime durationOf(v4l2::FrameInterval interval) {
  // An interval of 1/30 s becomes value 1 with timescale 30; configureAndStream() turns it back
  // the same way for setFrameInterval().
  return MediaTime(interval.numerator, static_cast<int32_t>(interval.denominator));
}

// The result keeps one entry per input format in the same order, because the planners' answers are
// used as indexes into the original list. Formats with an unusable encoding therefore stay in,
// marked as not deliverable.
std::vector<CameraFormat> choiceFormats(const std::vector<v4l2::Format>& formats) {
  std::vector<CameraFormat> result;
  result.reserve(formats.size());
  for (const v4l2::Format& format : formats) {
    CameraFormat choice;
    choice.width = format.width;
    choice.height = format.height;
    choice.deliverable = format.encoding != v4l2::Encoding::other;
    for (const v4l2::IntervalRange& range : format.intervals) {
      // The longest interval gives the lowest rate: 1/5 s to 1/30 s becomes 5 to 30 fps.
      choice.ranges.push_back({range.longest.rate(), range.shortest.rate(), durationOf(range.shortest)});
    }
    result.push_back(std::move(choice));
  }
  return result;
}

// The listed format the device is in: same pixel format and size, else same size.
std::optional<size_t> activeIndex(const std::vector<v4l2::Format>& formats,
                                  const v4l2::ActiveFormat& active) {
  std::optional<size_t> sameSize;
  for (size_t i = 0; i < formats.size(); ++i) {
    if (formats[i].width != active.width || formats[i].height != active.height) continue;
    if (formats[i].fourcc == active.fourcc) return i;
    if (!sameSize) sameSize = i;
  }
  return sameSize;
}

}  // namespace

// What the frame queue needs to deliver frames and write the delayed lines. Shared with the
// queue's work items, which hold it weakly: once the capture is gone they do nothing.
struct CameraCapture::Delivery {
  std::string name;
  CameraSink sink;
  bool measure = false;
  std::atomic<bool> stopped{false};
  std::atomic<bool> running{false};  // streaming and the device still there
  std::atomic<int> pendingFrames{0};
  // Frame queue only.
  int64_t frameCount = 0;
  int64_t measureBaseCount = 0;
  std::vector<double> latencyLogMs;

  void deliver(const PixelBufferRef& frame, int64_t timestampNs, bool monotonic) {
    // Lowered before the stopped test, so that a skipped frame also gives back its place.
    --pendingFrames;
    if (stopped) return;
    ++frameCount;
    // Only a monotonic timestamp can be compared with the host clock. A difference of 25,000,000
    // ns gives 25 ms.
    if (measure && monotonic && timestampNs > 0) noteLatency((hostNowNs() - timestampNs) / 1e6);
    if (sink) sink(frame);
  }

  void noteLatency(double latencyMs) {
    latencyLogMs.push_back(latencyMs);
    if (latencyLogMs.size() < kLatencySamples) return;
    std::sort(latencyLogMs.begin(), latencyLogMs.end());
    // The cast cuts off the fraction, so 16.9 ms is written as 16. The fixed places 0, 30 and 59
    // below rely on kLatencySamples being 60; place 30 is the upper of the two middle values.
    const auto whole = [this](size_t i) { return std::to_string(static_cast<long long>(latencyLogMs[i])); };
    logLine("Kamera késés (érkezés − időbélyeg): medián " + whole(30) + " ms, min " + whole(0) +
            ", max " + whole(59) + " · " + name);
    latencyLogMs.clear();
  }
};

std::vector<CameraDevice> CameraCapture::devices() {
  const auto links = v4l2::byIdLinks();
  const auto linkFor = [&links](const std::string& path) -> std::string {
    for (const auto& [node, link] : links) {
      if (node == path) return link;
    }
    return {};
  };

  std::vector<CameraDevice> cameras;
  for (const std::string& path : v4l2::videoNodePaths()) {
    CameraDevice camera;
    camera.path = path;
    const std::string link = linkFor(path);
    try {
      v4l2::Device node(path);
      const v4l2::Capabilities caps = node.capabilities();
      if (!caps.videoCapture) continue;
      camera.name = caps.card;
      // CameraHotplugMonitor::eventFor() also prefers the link and then the bus info; the two must
      // agree, or a plugged camera would not match its entry in this list.
      camera.uniqueId = !link.empty() ? link : !caps.busInfo.empty() ? caps.busInfo : path;
    } catch (const PlatformError&) {
      // A node this user may not open is still offered (so that the missing permission can be
      // told), named from sysfs. Its kind cannot be asked: take the first node of each device.
      if (accessAllowed(camera)) continue;  // gone or busy, not a permission matter
      // Of two nodes whose links end in -index0 and -index1 only the first is listed. A node
      // without a link passes, as nothing here tells its place.
      if (!link.empty() && !link.ends_with("-index0")) continue;
      camera.name = v4l2::sysfsName(path);
      if (camera.name.empty()) camera.name = path.substr(path.rfind('/') + 1);
      camera.uniqueId = !link.empty() ? link : path;
    }
    cameras.push_back(std::move(camera));
  }
  return cameras;
}

bool CameraCapture::accessAllowed(const CameraDevice& device) {
  return v4l2::accessAllowed(device.path);
}

CameraCapture::CameraCapture(const CameraDevice& device)
    : device_(device), measure_(commandLineHas("--measure")) {
  v4l2_ = std::make_unique<v4l2::Device>(device.path);
  const v4l2::Capabilities caps = v4l2_->capabilities();
  if (!caps.videoCapture || !caps.streaming) throw LiveError("The camera cannot be used: " + device.name);
}

CameraCapture::~CameraCapture() {
  stop();
}

void CameraCapture::start(std::shared_ptr<SerialQueue> queue, int fps, CameraSink sink) {
  // A null queue and later calls are ignored without an error. stop() does not reset started_, so
  // streaming again takes a new capture.
  if (started_ || !queue) return;
  started_ = true;
  queue_ = std::move(queue);
  delivery_ = std::make_shared<Delivery>();
  delivery_->name = device_.name;
  delivery_->sink = std::move(sink);
  delivery_->measure = measure_;
  std::weak_ptr<Delivery> weak = delivery_;
  queue_->async([this, weak, fps] {
    // stop() on another thread waits for this item (it syncs with the queue); stop() on the queue
    // itself ran before it and set the flag.
    const auto delivery = weak.lock();
    if (!delivery || delivery->stopped) return;
    configureAndStream(fps);
  });
}

void CameraCapture::stop() {
  // Both flags are set before the queue is entered: a start item still waiting there returns
  // without touching the device, and a poll thread that was just launched leaves its loop.
  stopRequested_ = true;
  if (delivery_) delivery_->stopped = true;
  if (v4l2_) v4l2_->wake();
  const auto teardown = [this] {
    // Joining on the queue cannot deadlock, since the poll thread only posts to it with async and
    // never waits for it. After the join nothing dequeues any more, so the stream can be stopped.
    if (pollThread_.joinable()) pollThread_.join();
    if (delivery_) delivery_->running = false;
    try {
      if (v4l2_) v4l2_->stopStreaming();
    } catch (const PlatformError&) {
      // Closing the node ends the stream in the driver anyway.
    }
  };
  if (queue_) {
    // Going through the queue also waits for a configureAndStream() in progress, which may be
    // about to create pollThread_.
    queue_->sync(teardown);
  } else {
    teardown();
  }
}

void CameraCapture::configureAndStream(int fps) {
  ASSERT_ON_QUEUE(queue_);
  v4l2::Device& device = *v4l2_;
  const std::string& name = device_.name;
  const std::weak_ptr<Delivery> weak = delivery_;
  const std::weak_ptr<SerialQueue> queue = queue_;

  // The delayed reports count from the moment the stream started (or failed to).
  const auto scheduleReports = [this, weak] {
    queue_->asyncAfter(kFirstReportNs, [weak] {
      const auto delivery = weak.lock();
      if (!delivery) return;
      logLine("Kamera képkockák az első 3 mp-ben: " + std::to_string(delivery->frameCount) + " · " +
              delivery->name + (delivery->running ? "" : " (a kamera nem fut)"));
    });
    if (measure_) {
      queue_->asyncAfter(kMeasureBaseNs, [weak] {
        if (const auto delivery = weak.lock()) delivery->measureBaseCount = delivery->frameCount;
      });
      queue_->asyncAfter(kMeasureEndNs, [weak] {
        const auto delivery = weak.lock();
        if (!delivery) return;
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f",
                      double(delivery->frameCount - delivery->measureBaseCount) / 6.0);
        logLine(std::string("Kamera tartós sebesség: ") + rate + " fps · " + delivery->name);
      });
    }
  };

  try {
    const std::vector<v4l2::Format> formats = device.formats();
    const std::vector<CameraFormat> choices = choiceFormats(formats);
    logLine("Kamera formátumai: " + name + ": " + describeCameraFormats(choices));

    bool configured = false;  // the format and the rate were set as chosen
    bool formatSet = false;
    const CameraFormatPlan plan = planCameraFormat(choices, fps);
    if (plan.format) {
      const v4l2::Format& best = formats[*plan.format];
      try {
        device.setFormat(best.fourcc, best.width, best.height);
        formatSet = configured = true;
      } catch (const PlatformError&) {
        // The device refuses the format now (another program streams from it): fall back.
      }
      if (formatSet && plan.frameDuration) {
        try {
          device.setFrameInterval({static_cast<uint32_t>(plan.frameDuration->value),
                                   static_cast<uint32_t>(plan.frameDuration->timescale)});
        } catch (const PlatformError&) {
          // The driver keeps its own rate (the log line below shows which): the rate was not set.
          configured = false;
        }
      }
    }
    // Nothing was chosen, or the choice was refused. The fallback is picked by the pixel count of
    // the device's current format, such as 1280 × 720 = 921600, widened to 64 bits before
    // multiplying. If that fails too, the device streams in the format it is in.
    if (!formatSet) {
      const v4l2::ActiveFormat active = device.format();
      const std::optional<size_t> fallback =
          fallbackCameraFormat(choices, int64_t(active.width) * active.height,
                               active.encoding != v4l2::Encoding::other);
      if (fallback) {
        try {
          device.setFormat(formats[*fallback].fourcc, formats[*fallback].width, formats[*fallback].height);
          configured = true;
        } catch (const PlatformError&) {
        }
      }
    }

    // Read back because the converter must fit what the driver really uses, including its bytes
    // per line, and not what was asked for.
    const v4l2::ActiveFormat active = device.format();
    std::string failure;
    // The failure is held as text so that the format line is still written and the reports are
    // scheduled before giving up.
    try {
      converter_ = std::make_unique<v4l2::FrameConverter>(active.encoding, active.width,
                                                          active.height, active.bytesPerLine);
      device.startStreaming(kBufferCount);
    } catch (const PlatformError& error) {
      failure = error.what();
    }

    const std::optional<v4l2::FrameInterval> interval = device.frameInterval();
    char rateText[32] = "?";
    if (interval) std::snprintf(rateText, sizeof rateText, "%.2f fps", interval->rate());
    const std::optional<size_t> activeFormat = activeIndex(formats, active);
    logLine("Kamera: " + name + ", " + std::to_string(active.width) + "×" +
            std::to_string(active.height) + ", kért sebesség " + rateText +
            (configured ? "" : " (nem állítottuk)") + ", formátum-tartomány " +
            describeRateRanges(activeFormat ? choices[*activeFormat].ranges
                                            : std::vector<CameraRateRange>{}));
    scheduleReports();
    if (!failure.empty()) {
      logLine("Kamera nem indult: " + name + " (" + failure + ")");
      return;
    }
    if (active.encoding == v4l2::Encoding::other) {
      logLine("Kamera képformátuma nem használható: " + name + " (" +
              v4l2::Device::fourccText(active.fourcc) + ")");
    }
    // Set before the thread exists, because pollLoop() clears it when the device is lost; the
    // other order could overwrite that with true.
    delivery_->running = true;
    pollThread_ = std::thread(&CameraCapture::pollLoop, this);
  } catch (const PlatformError& error) {
    logLine("Kamera nem indult: " + name + " (" + error.what() + ")");
    scheduleReports();
  }
}

void CameraCapture::pollLoop() {
  v4l2::Device& device = *v4l2_;
  const std::shared_ptr<Delivery> delivery = delivery_;
  const std::weak_ptr<Delivery> weak = delivery_;
  const std::shared_ptr<SerialQueue> queue = queue_;
  int consecutiveErrors = 0;
  std::string lostBecause;

  while (!stopRequested_) {
    const v4l2::WaitResult wait = device.waitForFrame(kPollTimeoutMs);
    if (wait == v4l2::WaitResult::gone) {
      lostBecause = "No such device";
      break;
    }
    if (wait != v4l2::WaitResult::ready) continue;

    std::optional<v4l2::CapturedBuffer> buffer;
    try {
      buffer = device.dequeue();
    } catch (const PlatformError& error) {
      // A vanished device ends the loop at once. Other errors are borne until the tenth in a row,
      // and a dequeued buffer sets the count back to 0.
      if (device.gone() || ++consecutiveErrors >= kMaxConsecutiveErrors) {
        lostBecause = error.what();
        break;
      }
      continue;
    }
    if (!buffer) continue;
    consecutiveErrors = 0;

    PixelBufferRef frame;
    // Tested before converting, so with three frames waiting the decoding is skipped while the
    // buffer is still taken and given back.
    if (delivery->pendingFrames < kMaxPendingFrames) {
      frame = converter_->convert(buffer->data, buffer->bytesUsed);
      if (frame) frame->captureTimeNs = hostNowNs();
    }
    try {
      // Comes after convert(), which reads the buffer, and happens whether or not a frame came
      // out: buffers that were not given back would soon leave the driver none to fill.
      device.requeue(buffer->index);
    } catch (const PlatformError& error) {
      lostBecause = error.what();
      break;
    }
    if (!frame) continue;

    // Raised before posting, since deliver() may run on the queue right away and lower it; the
    // other order could take the count below zero.
    ++delivery->pendingFrames;
    queue->async([weak, frame, timestampNs = buffer->timestampNs, monotonic = buffer->monotonicTimestamp] {
      if (const auto owner = weak.lock()) owner->deliver(frame, timestampNs, monotonic);
    });
  }

  // Empty after a requested stop, which therefore logs nothing. Clearing running makes a
  // three-second report that is still due say that the camera is not running.
  if (!lostBecause.empty()) {
    delivery->running = false;
    logLine("Kamera nem küld több képet: " + delivery->name + " (" + lostBecause + ")");
  }
}

std::shared_ptr<CameraSource> CameraCapture::open(const CameraDevice& device) {
  return std::make_shared<CameraCapture>(device);
}

}  // namespace orbelline
