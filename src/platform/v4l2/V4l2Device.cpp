/*
 * Wraps one V4L2 node: asks for its formats, sets format and rate, and streams through mmap'ed
 * buffers; free functions find the nodes and their names. The usual order is setFormat,
 * setFrameInterval, startStreaming, then a loop of waitForFrame, dequeue and requeue, and at the
 * end stopStreaming. Driver calls go through ioctlRetry, and failures that matter are thrown by
 * fail. Both note a vanished device in gone_, which later steps consult. An eventfd beside the
 * node lets wake() end a wait early.
 */
#include "platform/v4l2/V4l2Device.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "core/Errors.h"

namespace orbelline::v4l2 {

// One mmap'ed driver buffer, unmapped when the object goes.
class Mapping {
 public:
  Mapping(void* address, size_t length) : address_(address), length_(length) {}
  ~Mapping() { ::munmap(address_, length_); }
  // A copy would unmap the same address a second time.
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  const uint8_t* data() const { return static_cast<const uint8_t*>(address_); }
  size_t length() const { return length_; }

 private:
  void* address_;
  size_t length_;
};

namespace {

// The driver's text fields are fixed arrays that need not end in a zero byte, so the search for
// the end stops at the array's size.
std::string fixedText(const uint8_t* bytes, size_t size) {
  const auto* chars = reinterpret_cast<const char*>(bytes);
  return std::string(chars, strnlen(chars, size));
}

// Node number of "videoN", or -1.
int videoNodeNumber(const char* name) {
  if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') return -1;
  int number = 0;
  for (const char* c = name + 5; *c; ++c) {
    // The limit is tested before multiplying: the largest number let through is 214748363, which
    // becomes at most 2147483639 and still fits an int. A name such as "video0a" is refused as a
    // whole.
    if (*c < '0' || *c > '9' || number > INT_MAX / 10 - 1) return -1;
    number = number * 10 + (*c - '0');
  }
  return number;
}

FrameInterval intervalOf(const v4l2_fract& fraction) {
  return {fraction.numerator, fraction.denominator};
}

}  // namespace

Device::Device(const std::string& path) : path_(path) {
  // O_NONBLOCK makes VIDIOC_DQBUF return EAGAIN when no frame is waiting, which dequeue relies on;
  // the waiting is done by poll in waitForFrame.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw PlatformError::fromErrno(path, errno);
  fd_.reset(fd);
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) throw PlatformError::fromErrno("eventfd", errno);
  wakeFd_.reset(wake);
}

Device::~Device() {
  try {
    stopStreaming();
  } catch (...) {
    // Closing the node below ends streaming in the driver anyway.
  }
}

// Does not return. Callers pass errno as an argument, so its value is taken before the message
// text is built and could disturb it.
void Device::fail(const char* what, int errnum) const {
  if (errnum == ENODEV) gone_ = true;
  throw PlatformError::fromErrno(path_ + ": " + what, errnum);
}

// Repeats a call that a signal interrupted. Other failures come back as a negative result with
// errno still set for the caller. ENODEV is recorded even when the caller treats the failure as
// harmless, as formats() does.
int Device::ioctlRetry(unsigned long request, void* arg) const {
  int result;
  do {
    result = ::ioctl(fd_.get(), request, arg);
  } while (result < 0 && errno == EINTR);
  if (result < 0 && errno == ENODEV) gone_ = true;
  return result;
}

Capabilities Device::capabilities() const {
  v4l2_capability cap{};
  if (ioctlRetry(VIDIOC_QUERYCAP, &cap) < 0) fail("VIDIOC_QUERYCAP", errno);
  // One physical device can have several nodes. capabilities covers the whole device, device_caps
  // just this node, so without this choice a webcam's metadata node could pass for a capture node.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  Capabilities result;
  result.driver = fixedText(cap.driver, sizeof cap.driver);
  result.card = fixedText(cap.card, sizeof cap.card);
  result.busInfo = fixedText(cap.bus_info, sizeof cap.bus_info);
  result.videoCapture = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
  result.streaming = (caps & V4L2_CAP_STREAMING) != 0;
  return result;
}

std::vector<Format> Device::formats() const {
  std::vector<Format> result;
  for (uint32_t f = 0;; ++f) {
    v4l2_fmtdesc desc{};
    desc.index = f;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // A failing call is the normal end of each of the three nested lists: formats, sizes,
    // intervals. A real loss of the device looks the same here and is sorted out after the loops
    // through gone_.
    if (ioctlRetry(VIDIOC_ENUM_FMT, &desc) < 0) break;
    const bool compressed = (desc.flags & V4L2_FMT_FLAG_COMPRESSED) != 0;

    std::vector<std::pair<int, int>> sizes;
    for (uint32_t s = 0;; ++s) {
      v4l2_frmsizeenum size{};
      size.index = s;
      size.pixel_format = desc.pixelformat;
      if (ioctlRetry(VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(size.discrete.width, size.discrete.height);
      } else {
        // A stepwise size range: offer its two ends, the sizes a caller would ask for.
        sizes.emplace_back(size.stepwise.max_width, size.stepwise.max_height);
        if (size.stepwise.min_width != size.stepwise.max_width)
          sizes.emplace_back(size.stepwise.min_width, size.stepwise.min_height);
        // A stepwise answer describes the whole range in one entry, so there is no next index to
        // ask for.
        break;
      }
    }

    for (const auto& [width, height] : sizes) {
      Format format;
      format.fourcc = desc.pixelformat;
      format.encoding = encodingOf(desc.pixelformat);
      format.compressed = compressed;
      format.width = width;
      format.height = height;
      for (uint32_t i = 0;; ++i) {
        v4l2_frmivalenum ival{};
        ival.index = i;
        ival.pixel_format = desc.pixelformat;
        ival.width = static_cast<uint32_t>(width);
        ival.height = static_cast<uint32_t>(height);
        if (ioctlRetry(VIDIOC_ENUM_FRAMEINTERVALS, &ival) < 0) break;
        if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
          // A discrete interval is stored as a range whose two ends are equal. For a stepwise one,
          // min is the shortest interval and so the highest rate: 1/30 to 1/5 means 30 down to 5
          // frames per second.
          format.intervals.push_back({intervalOf(ival.discrete), intervalOf(ival.discrete)});
        } else {
          format.intervals.push_back({intervalOf(ival.stepwise.min), intervalOf(ival.stepwise.max)});
          break;
        }
      }
      result.push_back(std::move(format));
    }
  }
  // Without this check, a camera unplugged during the listing would look like one with few or no
  // formats.
  if (gone_) fail("VIDIOC_ENUM_FMT", ENODEV);
  return result;
}

namespace {

ActiveFormat activeFormatOf(const v4l2_format& format) {
  ActiveFormat active;
  active.fourcc = format.fmt.pix.pixelformat;
  active.encoding = Device::encodingOf(active.fourcc);
  active.width = static_cast<int>(format.fmt.pix.width);
  active.height = static_cast<int>(format.fmt.pix.height);
  active.bytesPerLine = static_cast<int>(format.fmt.pix.bytesperline);
  active.imageBytes = format.fmt.pix.sizeimage;
  return active;
}

}  // namespace

ActiveFormat Device::format() const {
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (ioctlRetry(VIDIOC_G_FMT, &format) < 0) fail("VIDIOC_G_FMT", errno);
  return activeFormatOf(format);
}

// The driver may change the request, for instance to the nearest size it supports, and still
// report success. Callers must go on with the returned size, stride and encoding and not with what
// they asked for.
ActiveFormat Device::setFormat(uint32_t fourcc, int width, int height) {
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.pixelformat = fourcc;
  format.fmt.pix.width = static_cast<uint32_t>(width);
  format.fmt.pix.height = static_cast<uint32_t>(height);
  format.fmt.pix.field = V4L2_FIELD_NONE;
  if (ioctlRetry(VIDIOC_S_FMT, &format) < 0) fail("VIDIOC_S_FMT", errno);
  return activeFormatOf(format);
}

// Absent when the driver does not answer, does not support a time per frame, or reports an
// interval that is not valid, so callers need no check of their own against a zero fraction.
std::optional<FrameInterval> Device::frameInterval() const {
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (ioctlRetry(VIDIOC_G_PARM, &parm) < 0) return std::nullopt;
  if (!(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) return std::nullopt;
  const FrameInterval interval = intervalOf(parm.parm.capture.timeperframe);
  if (!interval.isValid()) return std::nullopt;
  return interval;
}

// The interval is a duration and not a rate: 30 frames per second is 1/30. The driver may settle
// on another value, which is not read back here; frameInterval() tells the one in force.
void Device::setFrameInterval(FrameInterval interval) {
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  parm.parm.capture.timeperframe.numerator = interval.numerator;
  parm.parm.capture.timeperframe.denominator = interval.denominator;
  if (ioctlRetry(VIDIOC_S_PARM, &parm) < 0) fail("VIDIOC_S_PARM", errno);
}

// Maps the buffers, queues them all and only then turns the stream on, so the driver has somewhere
// to put the first frame. A buffer's place in buffers_ is its driver index, so buffers_ must be
// empty on entry. If a step throws, the mappings made so far stay in buffers_ until stopStreaming.
void Device::startStreaming(int bufferCount) {
  v4l2_requestbuffers request{};
  request.count = static_cast<uint32_t>(bufferCount);
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (ioctlRetry(VIDIOC_REQBUFS, &request) < 0) fail("VIDIOC_REQBUFS", errno);
  // The driver may grant another count than asked for, and the loops below use the granted one.
  // With none at all no frame could arrive.
  if (request.count == 0) fail("VIDIOC_REQBUFS", ENOMEM);

  for (uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (ioctlRetry(VIDIOC_QUERYBUF, &buffer) < 0) fail("VIDIOC_QUERYBUF", errno);
    void* address = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(),
                           buffer.m.offset);
    if (address == MAP_FAILED) fail("mmap", errno);
    buffers_.push_back(std::make_unique<Mapping>(address, buffer.length));
  }
  for (uint32_t i = 0; i < request.count; ++i) requeue(i);

  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (ioctlRetry(VIDIOC_STREAMON, &type) < 0) fail("VIDIOC_STREAMON", errno);
  streaming_ = true;
}

// May be called repeatedly, or after a start that failed halfway, since each part checks its own
// state. Data pointers from dequeue are invalid afterwards.
void Device::stopStreaming() {
  if (streaming_) {
    streaming_ = false;
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ioctlRetry(VIDIOC_STREAMOFF, &type);
  }
  if (!buffers_.empty()) {
    // Unmapping comes first because a driver may refuse to free buffers that are still mapped. The
    // request below leaves count at zero, which means free them all.
    buffers_.clear();
    // Give the driver's buffers back; a vanished device has already dropped them.
    v4l2_requestbuffers request{};
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (!gone_) ioctlRetry(VIDIOC_REQBUFS, &request);
  }
}

WaitResult Device::waitForFrame(int timeoutMs) {
  pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
  const int n = ::poll(fds, 2, timeoutMs);
  // A signal counts as a timeout, so timedOut can come before timeoutMs has passed; callers should
  // simply wait again.
  if (n < 0) return errno == EINTR ? WaitResult::timedOut : WaitResult::gone;
  // The wake-up is looked at before the frame, so a steady flow of frames cannot hold back a stop.
  if (fds[1].revents & POLLIN) {
    uint64_t count;
    // Reading resets the eventfd to zero. The next read then fails at once, because the descriptor
    // is non-blocking, and ends the loop; without the reset every later wait would return woken.
    while (::read(wakeFd_.get(), &count, sizeof count) > 0) {
    }
    return WaitResult::woken;
  }
  // V4L2 also signals POLLERR when the stream is not running, so waiting makes sense only between
  // startStreaming and stopStreaming.
  if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
    gone_ = true;
    return WaitResult::gone;
  }
  return n == 0 ? WaitResult::timedOut : WaitResult::ready;
}

// Takes a filled buffer from the driver, or nothing when none is ready. The data stays in the
// mapped memory and is the caller's until requeue(index), after which the driver may overwrite it.
// Buffers that are not given back leave the driver without room for new frames.
std::optional<CapturedBuffer> Device::dequeue() {
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  if (ioctlRetry(VIDIOC_DQBUF, &buffer) < 0) {
    if (errno == EAGAIN) return std::nullopt;
    fail("VIDIOC_DQBUF", errno);
  }
  if (buffer.index >= buffers_.size()) fail("VIDIOC_DQBUF", EINVAL);
  CapturedBuffer captured;
  captured.index = buffer.index;
  captured.data = buffers_[buffer.index]->data();
  captured.bytesUsed = std::min<size_t>(buffer.bytesused, buffers_[buffer.index]->length());
  // The driver flags a buffer whose content may be damaged. It is still returned, with no bytes,
  // because its index has to be queued again.
  if (buffer.flags & V4L2_BUF_FLAG_ERROR) captured.bytesUsed = 0;
  // Widened before multiplying so that the product cannot overflow a 32-bit time type: 12 s and
  // 345678 us become 12345678000 ns.
  captured.timestampNs = int64_t(buffer.timestamp.tv_sec) * 1'000'000'000 +
                         int64_t(buffer.timestamp.tv_usec) * 1000;
  // Only a timestamp with this flag may be compared with the monotonic clock; others may count
  // from a different start.
  captured.monotonicTimestamp =
      (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
  return captured;
}

void Device::requeue(uint32_t index) {
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  buffer.index = index;
  if (ioctlRetry(VIDIOC_QBUF, &buffer) < 0) fail("VIDIOC_QBUF", errno);
}

// Meant to be called while another thread sits in waitForFrame. A wake sent before the wait begins
// is not lost, because the counter stays readable until it is drained. The result can be ignored:
// a full counter is readable already.
void Device::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_.get(), &one, sizeof one);
}

// The first character is in the lowest byte: 0x56595559 is read as 59, 55, 59, 56 and gives YUYV.
// Unprintable bytes become question marks to keep log lines readable.
std::string Device::fourccText(uint32_t fourcc) {
  std::string text;
  for (int shift = 0; shift < 32; shift += 8) {
    const char c = static_cast<char>((fourcc >> shift) & 0xff);
    text += (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

Encoding Device::encodingOf(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return Encoding::yuyv;
    case V4L2_PIX_FMT_NV12: return Encoding::nv12;
    case V4L2_PIX_FMT_YUV420: return Encoding::i420;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return Encoding::mjpeg;
    default: return Encoding::other;
  }
}

std::vector<std::string> videoNodePaths() {
  std::vector<std::pair<int, std::string>> numbered;
  if (DIR* dir = ::opendir("/dev")) {
    while (const dirent* entry = ::readdir(dir)) {
      const int number = videoNodeNumber(entry->d_name);
      if (number >= 0) numbered.emplace_back(number, std::string("/dev/") + entry->d_name);
    }
    ::closedir(dir);
  }
  // Sorting by number puts video2 before video10, which sorting by path would not.
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> paths;
  for (auto& [number, path] : numbered) paths.push_back(std::move(path));
  return paths;
}

std::vector<std::pair<std::string, std::string>> byIdLinks() {
  const std::filesystem::path folder = "/dev/v4l/by-id";
  std::vector<std::pair<std::string, std::string>> links;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return links;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::filesystem::path link = folder / entry->d_name;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    // Link targets are usually relative to the folder: "../../video0" becomes /dev/video0 and can
    // be compared with videoNodePaths(). readlink adds no closing zero, hence the explicit length.
    const std::filesystem::path node =
        (folder / std::string(target, static_cast<size_t>(length))).lexically_normal();
    links.emplace_back(node.string(), entry->d_name);
  }
  ::closedir(dir);
  std::sort(links.begin(), links.end());
  return links;
}

bool accessAllowed(const std::string& path) {
  ScopedFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (fd.valid()) return true;
  // Only a refusal for lack of rights counts as no access. A node that is busy or missing gives
  // true, so true does not promise that opening will work.
  return errno != EACCES && errno != EPERM;
}

// Reads the name without opening the camera node: /dev/video0 leads to
// /sys/class/video4linux/video0/name. The closing newline is cut off, and a failed read gives an
// empty string.
std::string sysfsName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
  ScopedFd fd(::open(("/sys/class/video4linux/" + node + "/name").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  char text[256];
  const ssize_t n = ::read(fd.get(), text, sizeof text);
  if (n <= 0) return {};
  std::string value(text, static_cast<size_t>(n));
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

}  // namespace orbelline::v4l2
