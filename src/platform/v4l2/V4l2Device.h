#pragma once
// One V4L2 video node: capabilities, the format list, format and frame-interval setting, and mmap
// streaming. Every V4L2 system call of the system is made here; <linux/videodev2.h> stays in the
// .cpp. Errors are PlatformError with the system's own message (strerror).
//
// Thread affinity: one owner thread configures and streams; wake() may be called from any thread
// to end a waitForFrame() early. Nothing here locks: the owner serialises its calls.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ScopedFd.h"

namespace orbelline::v4l2 {

// Pixel layouts that frames can be delivered in; everything else is `other`.
enum class Encoding { yuyv, nv12, i420, mjpeg, other };

struct Capabilities {
  std::string driver;
  std::string card;      // the camera's name as the driver gives it
  std::string busInfo;   // e.g. "usb-0000:00:14.0-1"
  bool videoCapture = false;  // single-planar video capture (metadata and output nodes are not)
  bool streaming = false;     // mmap streaming I/O
};

// A time per frame as the device states it: numerator / denominator seconds.
struct FrameInterval {
  uint32_t numerator = 0;
  uint32_t denominator = 0;
  bool isValid() const { return numerator > 0 && denominator > 0; }
  double rate() const { return isValid() ? double(denominator) / double(numerator) : 0; }
};

// Discrete intervals are single ranges (shortest == longest).
struct IntervalRange {
  FrameInterval shortest;
  FrameInterval longest;
};

// One (pixel format, size) pair of the device with its interval ranges, in the device's order.
struct Format {
  uint32_t fourcc = 0;
  Encoding encoding = Encoding::other;
  bool compressed = false;
  int width = 0;
  int height = 0;
  std::vector<IntervalRange> intervals;
};

struct ActiveFormat {
  uint32_t fourcc = 0;
  Encoding encoding = Encoding::other;
  int width = 0;
  int height = 0;
  int bytesPerLine = 0;
  size_t imageBytes = 0;
};

// A filled buffer, valid until it is given back with requeue().
struct CapturedBuffer {
  uint32_t index = 0;
  const uint8_t* data = nullptr;
  size_t bytesUsed = 0;
  // The driver's capture time stamp (ns) and whether it is on CLOCK_MONOTONIC.
  int64_t timestampNs = 0;
  bool monotonicTimestamp = false;
};

enum class WaitResult { ready, timedOut, woken, gone };

class Mapping;

class Device {
 public:
  // Opens the node read-write and non-blocking. Throws PlatformError ("<path>: <strerror>").
  explicit Device(const std::string& path);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& path() const { return path_; }
  Capabilities capabilities() const;
  std::vector<Format> formats() const;
  ActiveFormat format() const;
  // VIDIOC_S_FMT; returns what the driver actually set.
  ActiveFormat setFormat(uint32_t fourcc, int width, int height);
  // The current time per frame, absent when the driver cannot tell or set it.
  std::optional<FrameInterval> frameInterval() const;
  void setFrameInterval(FrameInterval interval);

  // VIDIOC_REQBUFS, mmap each buffer, queue them all, VIDIOC_STREAMON.
  void startStreaming(int bufferCount);
  // VIDIOC_STREAMOFF and unmapping; safe when not streaming.
  void stopStreaming();

  // Waits until a frame is ready, wake() is called, the device is gone, or timeoutMs passes.
  WaitResult waitForFrame(int timeoutMs);
  // Dequeues a ready frame; absent when none is ready (EAGAIN). Throws on other errors, with
  // `gone()` true when the device vanished (ENODEV).
  std::optional<CapturedBuffer> dequeue();
  void requeue(uint32_t index);
  void wake();
  // The device was unplugged (a call failed with ENODEV or poll reported an error).
  bool gone() const { return gone_; }

  static std::string fourccText(uint32_t fourcc);
  static Encoding encodingOf(uint32_t fourcc);

 private:
  [[noreturn]] void fail(const char* what, int errnum) const;
  int ioctlRetry(unsigned long request, void* arg) const;

  std::string path_;
  ScopedFd fd_;
  ScopedFd wakeFd_;  // eventfd that ends waitForFrame()
  std::vector<std::unique_ptr<Mapping>> buffers_;
  bool streaming_ = false;
  mutable bool gone_ = false;
};

// The video nodes to consider, "/dev/video0", "/dev/video1", ... in number order.
std::vector<std::string> videoNodePaths();
// The /dev/v4l/by-id link names, keyed by the node path they point to.
std::vector<std::pair<std::string, std::string>> byIdLinks();
// Whether this user may use the node: it opens read-write, or fails for a reason other than a
// missing permission (gone, busy).
bool accessAllowed(const std::string& path);
// The node's card name as sysfs keeps it (/sys/class/video4linux/<node>/name), for a node this
// user may not open; empty when sysfs does not tell.
std::string sysfsName(const std::string& path);

}  // namespace orbelline::v4l2
