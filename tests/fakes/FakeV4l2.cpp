// A scripted V4L2 camera, loaded with LD_PRELOAD into test programs. It answers the system calls
// that the camera code makes (open, close, ioctl, mmap, munmap, poll, read, and the directory scans
// of /dev and /dev/v4l/by-id) for the nodes that $ORBELLINE_FAKE_V4L2 describes, and passes every
// other call on to the C library. Frames come at the set frame interval, paced by a timerfd that
// also serves as the node's file descriptor, so poll() waits on it for real.
//
// $ORBELLINE_FAKE_V4L2 holds the script, or "@" and the path of a file holding it; one directive
// per line (';' also ends a line):
//   device /dev/video0 "Card Name" [bus=usb-1] [by-id=usb-Cam-video-index0] [caps=capture|meta|
//          output|readonly] [open-error=EACCES|EBUSY] [parm-error=EINVAL] [vanish-after=N]
//          [active=YUYV:640x480]
//   format YUYV|NV12|YU12|MJPG|H264 WxH INTERVAL...
// An INTERVAL is a rate ("30"), a time per frame ("1001/30000") or a continuous range of times per
// frame ("1/30-1/1"). The directives after a device line belong to it. When the variable changes,
// the devices are built anew from it (open nodes keep their old device).
//
// Frames: YUYV, NV12, YU12 carry a test picture (top-left block luma 200, bottom-right block luma
// 40, a bar that moves from frame to frame); MJPEG frames are that picture compressed 4:2:2 by
// libjpeg-turbo. Eight frames are made once at stream start; each delivery copies one, so the
// fake's own cost per frame is one copy (orbelline_fake_v4l2_cpu_ns() sums it).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <time.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Finds the next definition of a function after this library in the load order, which is the C
// library's. A plain call by name would land in the hook of the same name below.
template <typename Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Declares real_<name> in the enclosing function as a local static, so the lookup runs once, at
// the first call that gets there.
#define REAL(name, type)                                        \
  static const auto real_##name = real<type>(#name);

int64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// CPU time of the calling thread alone, so waiting and the work of other threads don't count
// towards the fake's cost.
int64_t threadCpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Time per frame in seconds as a fraction, the way V4L2 gives it; the rate is the inverse, so
// 1001/30000 is about 29.97 frames per second.
struct Interval {
  uint32_t numerator = 1;
  uint32_t denominator = 30;
};

struct FakeFormat {
  uint32_t fourcc = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<Interval> discrete;
  bool continuous = false;
  // shortest is the shortest time per frame and so the fastest rate; longest is the slowest.
  Interval shortest, longest;  // the continuous range

  // The interval a format starts with: the fastest of a range, else the first one listed, else
  // 1/30 when the script gave none.
  Interval firstInterval() const { return continuous ? shortest : discrete.empty() ? Interval{} : discrete[0]; }
};

// One streaming buffer. The memory is an anonymous mapping that the device owns; clients get the
// same address from mmap(), so a frame copied here is at once visible to them.
struct Buffer {
  uint8_t* memory = nullptr;
  size_t length = 0;
  uint32_t bytesUsed = 0;
  timeval timestamp{};
  uint32_t sequence = 0;
};

// One scripted node with its streaming state. State::devices and each open descriptor share
// ownership, so a node that is still open outlives a change of the script. The fields are read and
// written with State::mutex held.
struct FakeDevice {
  std::string path, card, bus, byId;
  std::string caps = "capture";
  std::string activeText;  // "YUYV:640x480" from the script, resolved once the formats are read
  int openErrno = 0;
  int parmErrno = 0;  // VIDIOC_S_PARM fails with it (the driver keeps its rate)
  // Negative means never. With 3, three frames are delivered and the dequeue at the next due tick
  // fails with ENODEV.
  int vanishAfter = -1;
  std::vector<FakeFormat> formats;
  size_t active = 0;
  Interval timePerFrame;
  bool vanished = false;

  // Streaming state.
  int streamFd = -1;  // the fd that owns the buffers
  // The position in this list is the V4L2 buffer index.
  std::vector<Buffer> buffers;
  // Indexes of the buffers the client has handed in, filled and given back in the order they were
  // queued.
  std::deque<uint32_t> queued;
  bool streaming = false;
  int64_t startNs = 0;
  uint32_t sequence = 0;
  // Not reset when a stream starts, so vanish-after counts over all streams of this device.
  int delivered = 0;
  std::vector<std::vector<uint8_t>> frames;  // pre-made frame contents

  ~FakeDevice() { freeBuffers(); }
  // Needs at least one format; active always indexes an existing one then.
  const FakeFormat& format() const { return formats[active]; }
  // Unmaps through the C library directly: callers hold State::mutex, which the munmap() hook
  // would try to lock a second time. The queue goes too, as its indexes would point at buffers
  // that no longer exist.
  void freeBuffers() {
    REAL(munmap, int (*)(void*, size_t));
    for (Buffer& b : buffers) real_munmap(b.memory, b.length);
    buffers.clear();
    queued.clear();
  }
};

// Packs four characters into a V4L2 code, so the script's MJPG and YU12 match the kernel's
// constants for MJPEG and YUV420. Text of another length gives 0.
uint32_t fourccOf(const std::string& text) {
  if (text.size() != 4) return 0;
  return v4l2_fourcc(text[0], text[1], text[2], text[3]);
}

// "30" becomes 1/30 and "1001/30000" keeps both numbers. Text that doesn't start with a number
// makes std::stoul throw.
Interval parseInterval(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return {1, uint32_t(std::stoul(text))};
  return {uint32_t(std::stoul(text.substr(0, slash))), uint32_t(std::stoul(text.substr(slash + 1)))};
}

// A name not listed here becomes EIO, so the call still fails, though with another code.
int errnoNamed(const std::string& name) {
  if (name == "EACCES") return EACCES;
  if (name == "EBUSY") return EBUSY;
  if (name == "ENOENT") return ENOENT;
  if (name == "EINVAL") return EINVAL;
  return EIO;
}

// Builds the devices in two passes. The first reads the lines in order and attaches each format to
// the latest device; the second resolves the active format, which can't be looked up before the
// format lines that follow the device line are read. Lines with an unknown directive are skipped.
std::vector<std::shared_ptr<FakeDevice>> parseConfig(const std::string& text) {
  std::vector<std::shared_ptr<FakeDevice>> devices;
  std::string normalized = text;
  // Applies to the whole text, quoted card names included, so a card name can't contain a
  // semicolon.
  std::replace(normalized.begin(), normalized.end(), ';', '\n');
  std::istringstream lines(normalized);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string directive;
    if (!(words >> directive)) continue;
    if (directive == "device") {
      auto device = std::make_shared<FakeDevice>();
      words >> device->path;
      std::string rest;
      std::getline(words, rest);
      // The card name may contain spaces, so it is cut out by its quotes before the rest is split
      // into words. Without a quoted name the card stays empty and the whole rest is read as
      // options.
      const size_t open = rest.find('"'), close = rest.find('"', open + 1);
      if (open != std::string::npos && close != std::string::npos) {
        device->card = rest.substr(open + 1, close - open - 1);
        rest = rest.substr(close + 1);
      }
      std::istringstream options(rest);
      std::string option;
      while (options >> option) {
        const size_t eq = option.find('=');
        // Words without "=" are skipped, as are keys that none of the tests below match.
        if (eq == std::string::npos) continue;
        const std::string key = option.substr(0, eq), value = option.substr(eq + 1);
        if (key == "bus") device->bus = value;
        if (key == "by-id") device->byId = value;
        if (key == "caps") device->caps = value;
        if (key == "open-error") device->openErrno = errnoNamed(value);
        if (key == "parm-error") device->parmErrno = errnoNamed(value);
        if (key == "vanish-after") device->vanishAfter = std::stoi(value);
        if (key == "active") device->activeText = value;
      }
      // Gives every node a bus name derived from its path, such as "usb-fake-/dev/video0", so that
      // nodes without a bus option can still be told apart.
      device->bus = device->bus.empty() ? "usb-fake-" + device->path : device->bus;
      devices.push_back(device);
    } else if (directive == "format" && !devices.empty()) {
      FakeFormat format;
      std::string fourcc, size, interval;
      words >> fourcc >> size;
      format.fourcc = fourccOf(fourcc);
      const size_t x = size.find('x');
      format.width = uint32_t(std::stoul(size.substr(0, x)));
      format.height = uint32_t(std::stoul(size.substr(x + 1)));
      while (words >> interval) {
        // "1/30-1/1" splits into shortest 1/30 and longest 1/1. One such word makes the whole
        // format continuous, and its single rates are then ignored.
        const size_t dash = interval.find('-');
        if (dash != std::string::npos) {
          format.continuous = true;
          format.shortest = parseInterval(interval.substr(0, dash));
          format.longest = parseInterval(interval.substr(dash + 1));
        } else {
          format.discrete.push_back(parseInterval(interval));
        }
      }
      devices.back()->formats.push_back(format);
    }
  }
  for (auto& device : devices) {
    const std::string& activeText = device->activeText;
    if (!activeText.empty()) {
      // "YUYV:640x480" has its colon at 4 and its x at 8, which gives the code "YUYV", width 640
      // and height 480. If no format matches, the first one stays active.
      const size_t colon = activeText.find(':'), x = activeText.find('x');
      const uint32_t fourcc = fourccOf(activeText.substr(0, colon));
      const uint32_t w = uint32_t(std::stoul(activeText.substr(colon + 1, x - colon - 1)));
      const uint32_t h = uint32_t(std::stoul(activeText.substr(x + 1)));
      for (size_t i = 0; i < device->formats.size(); ++i) {
        const FakeFormat& f = device->formats[i];
        if (f.fourcc == fourcc && f.width == w && f.height == h) device->active = i;
      }
    }
    // The same starting rate that VIDIOC_S_FMT sets, so a client that never sets a format or rate
    // still gets a defined one.
    if (!device->formats.empty()) device->timePerFrame = device->format().firstInterval();
  }
  return devices;
}

// All fake state; one mutex guards it. Calls into the C library are made without it held where
// they can block (poll).
struct State {
  std::mutex mutex;
  std::string configText;
  std::vector<std::shared_ptr<FakeDevice>> devices;
  // Descriptors handed out for fake nodes. Membership here decides whether a hook answers a call
  // itself or passes it on.
  std::map<int, std::shared_ptr<FakeDevice>> fds;
  std::map<DIR*, std::vector<std::string>> dirs;  // fake directory streams and their entries
  std::map<DIR*, size_t> dirPositions;
  // Holds the entry that readdir() returned last for each stream. Map nodes don't move, so the
  // pointer given to the caller stays valid until the next read or the close of that stream.
  std::map<DIR*, dirent> dirEntries;
  int64_t fakeCpuNs = 0;

  // Re-reads the configuration when the variable changed. Caller holds mutex.
  void refresh() {
    const char* text = getenv("ORBELLINE_FAKE_V4L2");
    const std::string now = text ? text : "";
    // Compares the variable, not the file it may name: editing the file behind an unchanged "@"
    // path has no effect. An unset variable counts as empty and gives no devices.
    if (now == configText) return;
    configText = now;
    if (now.rfind('@', 0) == 0) {
      std::ifstream file(now.substr(1));
      std::stringstream script;
      script << file.rdbuf();
      devices = parseConfig(script.str());
    } else {
      devices = parseConfig(now);
    }
  }
  // Finds a node by path in the current script. A vanished device is passed over, so it can't be
  // opened again until a changed script builds a new one. Caller holds mutex.
  std::shared_ptr<FakeDevice> deviceAt(const std::string& path) {
    refresh();
    for (auto& device : devices) {
      if (device->path == path && !device->vanished) return device;
    }
    return nullptr;
  }
  // Null for a descriptor that the fake didn't hand out. Caller holds mutex.
  std::shared_ptr<FakeDevice> deviceOf(int fd) {
    const auto it = fds.find(fd);
    return it == fds.end() ? nullptr : it->second;
  }
};

State& state() {
  static State* instance = new State;  // never destroyed: calls may come during exit
  return *instance;
}

// A cheap prefix test ahead of any lock, so that opening other files neither waits for the mutex
// nor reads the script.
bool mayConcern(const char* path) {
  return path && (std::strncmp(path, "/dev/video", 10) == 0 ||
                  std::strncmp(path, "/sys/class/video4linux/", 23) == 0);
}

// Size of one whole image. At 640 x 480, YUYV takes 614,400 bytes and NV12 or YU12 460,800.
// Compressed formats have no fixed size; for them two bytes per pixel is the room their buffers
// get.
size_t imageBytes(const FakeFormat& f) {
  switch (f.fourcc) {
    case V4L2_PIX_FMT_YUYV: return size_t(f.width) * f.height * 2;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420: return size_t(f.width) * f.height * 3 / 2;
    default: return size_t(f.width) * f.height * 2;
  }
}

// For NV12 and YU12 this is the stride of the luma plane. Compressed formats have no lines and
// report 0.
uint32_t bytesPerLine(const FakeFormat& f) {
  switch (f.fourcc) {
    case V4L2_PIX_FMT_YUYV: return f.width * 2;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420: return f.width;
    default: return 0;
  }
}

// Luma of the test picture at (x, y) in frame k of 8.
uint8_t lumaAt(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int k) {
  // At width 640 the corner blocks are 40 pixels square; small pictures keep at least 16, so that
  // a test can sample well inside them. The corners are tested first and win over the bar.
  const uint32_t block = std::max<uint32_t>(16, w / 16);
  if (x < block && y < block) return 200;
  if (x >= w - block && y >= h - block) return 40;
  // The bar moves by an eighth of the width per frame and is a sixteenth wide: at width 640, frame
  // 3 has it at columns 240 to 279. It covers only the middle half of the height.
  const uint32_t bar = (w / 8) * uint32_t(k);
  if (x >= bar && x < bar + w / 16 && y > h / 4 && y < 3 * h / 4) return 235;
  // Fine texture, so that MJPEG frames cost what camera pictures cost to decode.
  return uint8_t(60 + (x * 100) / std::max<uint32_t>(1, w) + (((x ^ y) * 7) & 31));
}

// Renders the picture as separate planes with chroma at half width and full height, then packs
// them into the active format. The format can't change while buffers exist, so the frames stay
// right for the whole stream.
void makeFrames(FakeDevice& device) {
  const FakeFormat& f = device.format();
  const uint32_t w = f.width, h = f.height, cw = (w + 1) / 2;
  device.frames.clear();
  for (int k = 0; k < 8; ++k) {
    std::vector<uint8_t> y(size_t(w) * h), u(size_t(cw) * h), v(size_t(cw) * h);
    for (uint32_t row = 0; row < h; ++row) {
      for (uint32_t col = 0; col < w; ++col) y[size_t(row) * w + col] = lumaAt(col, row, w, h, k);
      for (uint32_t col = 0; col < cw; ++col) {
        // 128 is neutral chroma. The left quarter of the picture gets another U value, which shows
        // up a decoder that swaps or misplaces the chroma samples.
        u[size_t(row) * cw + col] = col < cw / 4 ? 90 : 128;
        v[size_t(row) * cw + col] = 128;
      }
    }
    std::vector<uint8_t> frame;
    switch (f.fourcc) {
      case V4L2_PIX_FMT_YUYV:
        frame.resize(size_t(w) * h * 2);
        for (uint32_t row = 0; row < h; ++row) {
          // Two neighbouring pixels share one U and one V sample, so each step writes four bytes:
          // Y, U, Y, V.
          for (uint32_t col = 0; col + 1 < w; col += 2) {
            uint8_t* p = &frame[(size_t(row) * w + col) * 2];
            p[0] = y[size_t(row) * w + col];
            p[1] = u[size_t(row) * cw + col / 2];
            p[2] = y[size_t(row) * w + col + 1];
            p[3] = v[size_t(row) * cw + col / 2];
          }
        }
        break;
      case V4L2_PIX_FMT_NV12:
      case V4L2_PIX_FMT_YUV420: {
        frame = y;
        // These formats have half as many chroma lines as luma lines, so every second line of the
        // chroma planes is taken and the others are dropped.
        const uint32_t ch = (h + 1) / 2;
        for (uint32_t row = 0; row < ch; ++row) {
          for (uint32_t col = 0; col < cw; ++col) {
            // NV12 alternates U and V in one plane and can be written in a single pass. YU12 needs
            // all of U before all of V, hence its own loops below.
            if (f.fourcc == V4L2_PIX_FMT_NV12) {
              frame.push_back(u[size_t(row * 2) * cw + col]);
              frame.push_back(v[size_t(row * 2) * cw + col]);
            }
          }
        }
        if (f.fourcc == V4L2_PIX_FMT_YUV420) {
          for (int plane = 0; plane < 2; ++plane)
            for (uint32_t row = 0; row < ch; ++row)
              for (uint32_t col = 0; col < w / 2; ++col)
                frame.push_back((plane == 0 ? u : v)[size_t(row * 2) * cw + col]);
        }
        break;
      }
      case V4L2_PIX_FMT_MJPEG: {
        tjhandle handle = tjInitCompress();
        const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
        int strides[3] = {int(w), int(cw), int(cw)};
        unsigned char* jpeg = nullptr;
        unsigned long jpegSize = 0;
        // The planes already have the 4:2:2 layout, so they are compressed without a colour
        // conversion. The library allocates the output, which tjFree() must release. If
        // compression fails the frame stays empty and is delivered with bytesused 0.
        if (tjCompressFromYUVPlanes(handle, planes, int(w), strides, int(h), TJSAMP_422, &jpeg,
                                    &jpegSize, 85, 0) == 0) {
          frame.assign(jpeg, jpeg + jpegSize);
        }
        tjFree(jpeg);
        tjDestroy(handle);
        break;
      }
      default:
        // H264 and unknown codes get constant filler of full size: enough to test the delivery,
        // but not decodable.
        frame.assign(imageBytes(f), 0x55);
    }
    device.frames.push_back(std::move(frame));
  }
}

// Returns -1 so that a hook can set errno and leave in one statement.
int fail(int errnum) {
  errno = errnum;
  return -1;
}

void fillPix(const FakeFormat& f, v4l2_pix_format& pix) {
  pix.width = f.width;
  pix.height = f.height;
  pix.pixelformat = f.fourcc;
  pix.field = V4L2_FIELD_NONE;
  pix.bytesperline = bytesPerLine(f);
  pix.sizeimage = uint32_t(imageBytes(f));
  pix.colorspace = V4L2_COLORSPACE_SRGB;
}

// Picks the format nearest in pixel count, preferring the wanted code: the penalty of 2^40 for
// another code outweighs any difference between ordinary sizes. With YUYV at 640x480 and 1280x720,
// a request for 800x600 differs by 172,800 and 441,600 pixels, so 640x480 wins. On a tie the
// earlier line stays.
size_t closestFormat(const FakeDevice& device, uint32_t fourcc, uint32_t w, uint32_t h) {
  size_t best = 0;
  int64_t bestScore = INT64_MAX;
  for (size_t i = 0; i < device.formats.size(); ++i) {
    const FakeFormat& f = device.formats[i];
    const int64_t score = (f.fourcc == fourcc ? 0 : (int64_t(1) << 40)) +
                          std::llabs(int64_t(f.width) * f.height - int64_t(w) * h);
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  }
  return best;
}

// Turns a wanted interval into one the format has, comparing rates rather than times. In the range
// 1/30-1/1, a wish for 1/60 gives 1/30, 1/15 is kept, and 2/1 gives 1/1. From a list the nearest
// rate is taken, the earlier one on a tie. A zero in the fraction asks for the default.
Interval snapInterval(const FakeFormat& f, Interval wanted) {
  if (wanted.numerator == 0 || wanted.denominator == 0) return f.firstInterval();
  const double rate = double(wanted.denominator) / wanted.numerator;
  if (f.continuous) {
    const double fastest = double(f.shortest.denominator) / f.shortest.numerator;
    const double slowest = double(f.longest.denominator) / f.longest.numerator;
    if (rate > fastest) return f.shortest;
    if (rate < slowest) return f.longest;
    return wanted;
  }
  Interval best = f.firstInterval();
  double bestGap = 1e300;
  for (const Interval& i : f.discrete) {
    const double gap = std::abs(double(i.denominator) / i.numerator - rate);
    if (gap < bestGap) {
      bestGap = gap;
      best = i;
    }
  }
  return best;
}

// Makes the descriptor readable once per frame. The period is rounded down to whole nanoseconds:
// 1/30 gives 33,333,333.
void armTimer(int fd, Interval interval) {
  const int64_t periodNs = int64_t(interval.numerator) * 1'000'000'000 / std::max<uint32_t>(1, interval.denominator);
  itimerspec spec{};
  spec.it_interval.tv_sec = periodNs / 1'000'000'000;
  spec.it_interval.tv_nsec = periodNs % 1'000'000'000;
  // The first tick comes one period after the start. A zero first value would disarm the timer
  // instead of firing it at once.
  spec.it_value = spec.it_interval;
  timerfd_settime(fd, 0, &spec, nullptr);
}

// An all-zero setting stops the timer, so poll() no longer finds the descriptor readable.
void disarmTimer(int fd) {
  itimerspec spec{};
  timerfd_settime(fd, 0, &spec, nullptr);
}

// Fills the oldest queued buffer if a frame is due. The caller holds State::mutex and has checked
// that fd owns the buffers. It never waits: without a due tick it fails with EAGAIN, and the
// client goes back to poll().
int dequeueFrame(State& s, FakeDevice& device, int fd, v4l2_buffer* buffer) {
  REAL(read, ssize_t (*)(int, void*, size_t));
  if (!device.streaming) return fail(EINVAL);
  uint64_t expirations = 0;
  // One read takes all ticks since the last one, so a client that was late by several periods gets
  // one frame, not a burst. The C library's read() is needed, as the hook would lock the mutex
  // again and refuses fake nodes.
  if (real_read(fd, &expirations, sizeof expirations) != sizeof expirations) return fail(EAGAIN);
  // Checked only after a tick was due, so the camera disappears at the time its next frame would
  // have come.
  if (device.vanishAfter >= 0 && device.delivered >= device.vanishAfter) {
    device.vanished = true;
    return fail(ENODEV);
  }
  // The tick is already used up here, so a frame that finds no queued buffer is dropped, and the
  // next chance comes one period later.
  if (device.queued.empty()) return fail(EAGAIN);
  const int64_t cpuStart = threadCpuNs();
  const uint32_t index = device.queued.front();
  device.queued.pop_front();
  Buffer& b = device.buffers[index];
  const std::vector<uint8_t>& content = device.frames[device.sequence % device.frames.size()];
  // Bounds the copy by the buffer; a compressed frame larger than it would be cut.
  const size_t bytes = std::min(content.size(), b.length);
  std::memcpy(b.memory, content.data(), bytes);
  b.bytesUsed = uint32_t(bytes);
  // Stamped with the tick the frame was due at, on the monotonic clock.
  const Interval& t = device.timePerFrame;
  const int64_t periodNs = int64_t(t.numerator) * 1'000'000'000 / std::max<uint32_t>(1, t.denominator);
  const int64_t now = monotonicNs();
  // Rounds the elapsed time down to whole periods. With a period of 33,333,333 ns and 70,000,000
  // ns elapsed, the stamp is the start plus 66,666,666, so a late dequeue doesn't add jitter to
  // the stamps.
  const int64_t stampNs = device.startNs + (now - device.startNs) / periodNs * periodNs;
  b.timestamp.tv_sec = stampNs / 1'000'000'000;
  b.timestamp.tv_usec = (stampNs % 1'000'000'000) / 1000;
  b.sequence = device.sequence++;
  ++device.delivered;
  s.fakeCpuNs += threadCpuNs() - cpuStart;

  buffer->index = index;
  buffer->bytesused = b.bytesUsed;
  buffer->length = uint32_t(b.length);
  // The offset is just a token for the buffer: the mmap() hook shifts it back by 24 bits to get
  // the index. The shift also keeps it a multiple of the page size.
  buffer->m.offset = index << 24;
  buffer->timestamp = b.timestamp;
  buffer->sequence = b.sequence;
  buffer->field = V4L2_FIELD_NONE;
  buffer->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC |
                  V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
  return 0;
}

// Answers one V4L2 request for an open fake node, with State::mutex held by the caller. After the
// device has vanished every request fails with ENODEV, whatever it is.
int handleIoctl(State& s, int fd, FakeDevice& device, unsigned long request, void* arg) {
  if (device.vanished) return fail(ENODEV);
  // An unknown caps word leaves no capability at all. "readonly" changes just the reported flags;
  // the buffer requests below don't look at them.
  uint32_t deviceCaps = 0;
  if (device.caps == "capture") deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  if (device.caps == "readonly") deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
  if (device.caps == "meta") deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  if (device.caps == "output") deviceCaps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
  const bool canCapture = (deviceCaps & V4L2_CAP_VIDEO_CAPTURE) != 0;

  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      std::memset(cap, 0, sizeof *cap);
      // Each copy leaves out the last byte, which the memset made zero, so a card name too long
      // for its field is cut but still terminated.
      std::strncpy(reinterpret_cast<char*>(cap->driver), "fakev4l2", sizeof cap->driver - 1);
      std::strncpy(reinterpret_cast<char*>(cap->card), device.card.c_str(), sizeof cap->card - 1);
      std::strncpy(reinterpret_cast<char*>(cap->bus_info), device.bus.c_str(), sizeof cap->bus_info - 1);
      cap->device_caps = deviceCaps;
      // V4L2_CAP_DEVICE_CAPS tells the client that device_caps holds the capabilities of this
      // node.
      cap->capabilities = deviceCaps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* desc = static_cast<v4l2_fmtdesc*>(arg);
      if (!canCapture || desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      // The script has one line per code and size, but this request lists each code once. Lines
      // for YUYV 640x480, YUYV 1280x720 and MJPG give YUYV at index 0 and MJPG at 1; index 2 fails
      // with EINVAL, which ends the client's loop.
      std::vector<uint32_t> fourccs;
      for (const FakeFormat& f : device.formats)
        if (std::find(fourccs.begin(), fourccs.end(), f.fourcc) == fourccs.end()) fourccs.push_back(f.fourcc);
      if (desc->index >= fourccs.size()) return fail(EINVAL);
      const uint32_t fourcc = fourccs[desc->index];
      desc->pixelformat = fourcc;
      desc->flags = (fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_H264) ? V4L2_FMT_FLAG_COMPRESSED : 0;
      // The code's four bytes serve as the text. They have no terminator, so the precision in
      // "%.4s" is what stops the read.
      std::snprintf(reinterpret_cast<char*>(desc->description), sizeof desc->description, "%.4s",
                    reinterpret_cast<const char*>(&fourcc));
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* size = static_cast<v4l2_frmsizeenum*>(arg);
      std::vector<const FakeFormat*> sizes;
      for (const FakeFormat& f : device.formats)
        if (f.fourcc == size->pixel_format) sizes.push_back(&f);
      if (size->index >= sizes.size()) return fail(EINVAL);
      size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      size->discrete.width = sizes[size->index]->width;
      size->discrete.height = sizes[size->index]->height;
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* ival = static_cast<v4l2_frmivalenum*>(arg);
      for (const FakeFormat& f : device.formats) {
        if (f.fourcc != ival->pixel_format || f.width != ival->width || f.height != ival->height) continue;
        if (f.continuous) {
          // A continuous range is one entry that describes everything, so an index above 0 ends
          // the enumeration.
          if (ival->index != 0) return fail(EINVAL);
          ival->type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
          // min is the shortest time per frame, which is the highest rate.
          ival->stepwise.min = {f.shortest.numerator, f.shortest.denominator};
          ival->stepwise.max = {f.longest.numerator, f.longest.denominator};
          ival->stepwise.step = {1, 1};
          return 0;
        }
        if (ival->index >= f.discrete.size()) return fail(EINVAL);
        ival->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        ival->discrete = {f.discrete[ival->index].numerator, f.discrete[ival->index].denominator};
        return 0;
      }
      return fail(EINVAL);
    }
    case VIDIOC_G_FMT: {
      auto* format = static_cast<v4l2_format*>(arg);
      if (!canCapture || device.formats.empty()) return fail(EINVAL);
      fillPix(device.format(), format->fmt.pix);
      return 0;
    }
    // Both answer with the closest format instead of refusing an unsupported one, so the client
    // must read back what it got. TRY_FMT changes nothing on the device.
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
      auto* format = static_cast<v4l2_format*>(arg);
      if (!canCapture || device.formats.empty()) return fail(EINVAL);
      // Existing buffers have the size of the active format. The client has to stop the stream and
      // release them with a REQBUFS count of 0 before it can switch.
      if (request == VIDIOC_S_FMT && (device.streaming || !device.buffers.empty())) return fail(EBUSY);
      const size_t chosen = closestFormat(device, format->fmt.pix.pixelformat, format->fmt.pix.width,
                                          format->fmt.pix.height);
      if (request == VIDIOC_S_FMT) {
        device.active = chosen;
        // A new format drops the rate set earlier, so VIDIOC_S_PARM has to come after
        // VIDIOC_S_FMT.
        device.timePerFrame = device.format().firstInterval();
      }
      fillPix(device.formats[chosen], format->fmt.pix);
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* parm = static_cast<v4l2_streamparm*>(arg);
      if (!canCapture || device.formats.empty()) return fail(EINVAL);
      // Only setting fails; VIDIOC_G_PARM still reports the unchanged rate.
      if (request == VIDIOC_S_PARM && device.parmErrno) return fail(device.parmErrno);
      if (request == VIDIOC_S_PARM) {
        if (device.streaming) return fail(EBUSY);
        device.timePerFrame = snapInterval(device.format(), {parm->parm.capture.timeperframe.numerator,
                                                             parm->parm.capture.timeperframe.denominator});
      }
      // Clears the request after the wanted interval was read from it; the answer then carries the
      // interval in effect, which may differ from the wish.
      std::memset(&parm->parm, 0, sizeof parm->parm);
      parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      parm->parm.capture.timeperframe = {device.timePerFrame.numerator, device.timePerFrame.denominator};
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* request = static_cast<v4l2_requestbuffers*>(arg);
      if (request->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
      if (device.streaming) return fail(EBUSY);
      // Each request replaces the previous buffers, so a count of 0 is how a client releases them.
      device.freeBuffers();
      device.streamFd = -1;
      if (request->count == 0) return 0;
      REAL(mmap, void* (*)(void*, size_t, int, int, int, off_t));
      // Grants at most eight; the client finds the granted number in count.
      request->count = std::min<uint32_t>(request->count, 8);
      // Rounds up to whole pages of 4096 bytes: an NV12 image of 640 x 480 needs 460,800 bytes and
      // gets 462,848.
      const size_t length = (imageBytes(device.format()) + 4095) / 4096 * 4096;
      for (uint32_t i = 0; i < request->count; ++i) {
        // Through the C library's mmap(), as the hook would lock the mutex that is already held.
        void* memory = real_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return fail(ENOMEM);
        device.buffers.push_back({static_cast<uint8_t*>(memory), length});
      }
      device.streamFd = fd;
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(arg);
      // Buffers can only be used through the descriptor that requested them.
      if (buffer->index >= device.buffers.size() || device.streamFd != fd) return fail(EINVAL);
      if (request == VIDIOC_QBUF) {
        // A buffer queued twice would be filled again while the client still reads the first frame
        // in it.
        if (std::find(device.queued.begin(), device.queued.end(), buffer->index) != device.queued.end())
          return fail(EINVAL);
        device.queued.push_back(buffer->index);
        return 0;
      }
      // Length and offset are what the client passes on to mmap() to reach this buffer.
      buffer->length = uint32_t(device.buffers[buffer->index].length);
      buffer->m.offset = buffer->index << 24;
      buffer->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
      return 0;
    }
    case VIDIOC_DQBUF:
      if (device.streamFd != fd) return fail(EINVAL);
      return dequeueFrame(s, device, fd, static_cast<v4l2_buffer*>(arg));
    case VIDIOC_STREAMON:
      if (device.streamFd != fd || device.buffers.empty()) return fail(EINVAL);
      // Starting a running stream succeeds without restarting the timer or the time stamps.
      if (device.streaming) return 0;
      // The costly rendering comes before the start time is taken and the timer armed, so it
      // doesn't use up the first frame periods.
      makeFrames(device);
      device.streaming = true;
      // Taken before arming, so the first tick is at least one full period later and is stamped
      // with period 1, not 0.
      device.startNs = monotonicNs();
      armTimer(fd, device.timePerFrame);
      return 0;
    case VIDIOC_STREAMOFF:
      if (device.streamFd != fd) return fail(EINVAL);
      device.streaming = false;
      // The buffers stay allocated but leave the queue, so the client must queue them again before
      // the next start.
      device.queued.clear();
      disarmTimer(fd);
      return 0;
    default:
      // The code a driver gives for a request it doesn't implement; clients that try optional
      // requests take it as "not supported".
      return fail(ENOTTY);
  }
}

// Opens a path that mayConcern() let through. Returns a descriptor, -1 with errno set, or -2 when
// the path is not the fake's to answer and the C library should be asked.
int openFake(const char* path, int flags) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const std::string wanted = path;
  if (wanted.rfind("/sys/class/video4linux/", 0) == 0) {
    // .../videoN/name: the card name, as sysfs gives it.
    const std::string tail = wanted.substr(23);
    // "video0/name" leads to the device at "/dev/video0"; other attributes and unknown nodes are
    // left to the real sysfs.
    const size_t slash = tail.find('/');
    if (slash == std::string::npos || tail.substr(slash + 1) != "name") return -2;
    const auto device = s.deviceAt("/dev/" + tail.substr(0, slash));
    if (!device) return -2;
    // An in-memory file gives the client a real descriptor to read. It isn't entered in fds, so
    // read() and close() pass it through.
    const int fd = memfd_create("fake-sysfs", MFD_CLOEXEC);
    const std::string text = device->card + "\n";
    if (write(fd, text.data(), text.size()) < 0) return fail(EIO);
    // The write left the position at the end, where the client would read nothing.
    lseek(fd, 0, SEEK_SET);
    return fd;
  }
  s.refresh();
  // Without scripted devices the machine's own nodes stay reachable. With at least one, a
  // /dev/video path not in the script fails with ENOENT, so real cameras can't slip into a test.
  if (s.devices.empty()) return -2;
  const auto device = s.deviceAt(wanted);
  if (!device) return fail(ENOENT);
  if (device->openErrno) return fail(device->openErrno);
  // Non-blocking whatever the client asked for, because the dequeue reads the timer with the mutex
  // held and must not wait there.
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | ((flags & O_CLOEXEC) ? TFD_CLOEXEC : 0));
  if (fd < 0) return -1;
  s.fds[fd] = device;
  return fd;
}

int openAny(const char* path, int flags, mode_t mode, int (*next)(const char*, int, ...)) {
  if (mayConcern(path)) {
    const int fd = openFake(path, flags);
    if (fd != -2) return fd;
  }
  return next(path, flags, mode);
}

mode_t modeArg(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
}

// Makes a directory handle that is nothing but a unique address used as a key. The C library can't
// work with it, so it may only reach the hooks below; closedir() frees it. Caller holds
// State::mutex.
DIR* fakeDir(std::vector<std::string> entries) {
  State& s = state();
  auto* handle = reinterpret_cast<DIR*>(new char[1]);
  s.dirs[handle] = std::move(entries);
  s.dirPositions[handle] = 0;
  return handle;
}

}  // namespace

extern "C" {

// Sum of the thread CPU time the fake spent filling frames, for benchmarks that report the
// camera code's cost without it.
int64_t orbelline_fake_v4l2_cpu_ns() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A running total over all devices that is never reset; a benchmark takes the difference of two
  // readings.
  return s.fakeCpuNs;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArg(flags, args);
  va_end(args);
  REAL(open, int (*)(const char*, int, ...));
  return openAny(path, flags, mode, real_open);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArg(flags, args);
  va_end(args);
  REAL(open64, int (*)(const char*, int, ...));
  return openAny(path, flags, mode, real_open64);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArg(flags, args);
  va_end(args);
  // The paths the fake answers are absolute, so dirfd plays no part for them.
  if (mayConcern(path)) {
    const int fd = openFake(path, flags);
    if (fd != -2) return fd;
  }
  REAL(openat, int (*)(int, const char*, int, ...));
  return real_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArg(flags, args);
  va_end(args);
  if (mayConcern(path)) {
    const int fd = openFake(path, flags);
    if (fd != -2) return fd;
  }
  REAL(openat64, int (*)(int, const char*, int, ...));
  return real_openat64(dirfd, path, flags, mode);
}

// glibc's headers turn open() into these two calls in fortified builds, which would otherwise
// bypass the fake.
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }

int close(int fd) {
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (const auto device = s.deviceOf(fd)) {
      // Closing the descriptor that owns the buffers ends the stream and frees them; closing
      // another one of the same node leaves the stream running.
      if (device->streamFd == fd) {
        device->streaming = false;
        device->freeBuffers();
        device->streamFd = -1;
      }
      // Forgotten before the real close: once that returns, another thread may get the same number
      // for an ordinary file, which must not be taken for a camera.
      s.fds.erase(fd);
    }
  }
  REAL(close, int (*)(int));
  return real_close(fd);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The lock is held for the whole request. That doesn't stall other threads for long, as no
    // request waits for a frame.
    if (const auto device = s.deviceOf(fd)) return handleIoctl(s, fd, *device, request, arg);
  }
  REAL(ioctl, int (*)(int, unsigned long, ...));
  return real_ioctl(fd, request, arg);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (const auto device = s.deviceOf(fd)) {
      // Undoes the shift that QUERYBUF used for the offset: 3 << 24 leads back to buffer 3.
      const size_t index = size_t(offset) >> 24;
      if (device->vanished) {
        errno = ENODEV;
        return MAP_FAILED;
      }
      if (device->streamFd != fd || index >= device->buffers.size() || length > device->buffers[index].length) {
        errno = EINVAL;
        return MAP_FAILED;
      }
      // Hands out the buffer's own address instead of a new mapping; the wanted address,
      // protection and flags are ignored. Mapping a buffer twice gives the same pointer.
      return device->buffers[index].memory;
    }
  }
  REAL(mmap, void* (*)(void*, size_t, int, int, int, off_t));
  return real_mmap(address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return mmap(address, length, protection, flags, fd, offset);
}

int munmap(void* address, size_t length) {
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The client's unmapping is accepted but does nothing, since the fake may still copy frames
    // into that memory. It is unmapped when the buffers are released.
    for (const auto& [fd, device] : s.fds) {
      for (const Buffer& b : device->buffers)
        if (b.memory == address) return 0;  // the fake frees its buffers itself
    }
  }
  REAL(munmap, int (*)(void*, size_t));
  return real_munmap(address, length);
}

ssize_t read(int fd, void* data, size_t size) {
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Passing the call on would also use up timer ticks, which belong to the dequeue.
    if (s.deviceOf(fd)) return fail(EINVAL);  // no read() I/O: the node offers streaming only
  }
  REAL(read, ssize_t (*)(int, void*, size_t));
  return real_read(fd, data, size);
}

int poll(pollfd* fds, nfds_t count, int timeoutMs) {
  {
    // A vanished node reports an error at once, as an unplugged camera does.
    State& s = state();
    std::lock_guard lock(s.mutex);
    int errors = 0;
    for (nfds_t i = 0; i < count; ++i) {
      const auto device = s.deviceOf(fds[i].fd);
      // Also clears the other entries, so that they hold defined values if the call returns early.
      fds[i].revents = (device && device->vanished) ? POLLERR | POLLHUP : 0;
      errors += fds[i].revents ? 1 : 0;
    }
    if (errors) return errors;
  }
  REAL(poll, int (*)(pollfd*, nfds_t, int));
  // The lock is released by now, so other threads can queue buffers or open nodes during the wait.
  // A live node becomes readable through its timer when a frame is due.
  return real_poll(fds, count, timeoutMs);
}

DIR* opendir(const char* path) {
  if ((std::strcmp(path, "/dev") == 0 || std::strcmp(path, "/dev/v4l/by-id") == 0)) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.refresh();
    // With scripted devices the listing holds those alone, and nothing of the real directory.
    // Without any, the real directory is opened.
    if (!s.devices.empty()) {
      std::vector<std::string> entries = {".", ".."};
      const bool byId = std::strcmp(path, "/dev") != 0;
      for (const auto& device : s.devices) {
        if (device->vanished) continue;
        // Drops "/dev/", which leaves "video0" as the entry.
        if (!byId) entries.push_back(device->path.substr(5));
        if (byId && !device->byId.empty()) entries.push_back(device->byId);
      }
      return fakeDir(std::move(entries));
    }
  }
  REAL(opendir, DIR* (*)(const char*));
  return real_opendir(path);
}

dirent* readdir(DIR* dir) {
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.dirs.find(dir);
    if (it != s.dirs.end()) {
      size_t& position = s.dirPositions[dir];
      if (position >= it->second.size()) return nullptr;
      dirent& entry = s.dirEntries[dir];
      std::memset(&entry, 0, sizeof entry);
      std::strncpy(entry.d_name, it->second[position++].c_str(), sizeof entry.d_name - 1);
      // Leaves the type open, as some file systems do, so the client has to judge an entry by its
      // name or by other calls.
      entry.d_type = DT_UNKNOWN;
      return &entry;
    }
  }
  REAL(readdir, dirent* (*)(DIR*));
  return real_readdir(dir);
}

dirent64* readdir64(DIR* dir) {
  static_assert(sizeof(dirent) == sizeof(dirent64));
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Looks the handle up in a scope of its own, because readdir() below locks the same mutex,
    // which isn't recursive.
    if (s.dirs.count(dir) == 0) {
      REAL(readdir64, dirent64* (*)(DIR*));
      return real_readdir64(dir);
    }
  }
  // The cast relies on both entry types having the same layout; the assertion above stops the
  // build where their sizes differ.
  return reinterpret_cast<dirent64*>(readdir(dir));
}

int closedir(DIR* dir) {
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.dirs.erase(dir)) {
      // All three tables are cleared before the handle is freed, since a later fakeDir() may get
      // the same address and must start from the beginning.
      s.dirPositions.erase(dir);
      s.dirEntries.erase(dir);
      delete[] reinterpret_cast<char*>(dir);
      return 0;
    }
  }
  REAL(closedir, int (*)(DIR*));
  return real_closedir(dir);
}

ssize_t readlink(const char* path, char* target, size_t size) {
  if (std::strncmp(path, "/dev/v4l/by-id/", 15) == 0) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.refresh();
    for (const auto& device : s.devices) {
      if (!device->vanished && device->byId == path + 15) {
        // "/dev/video0" gives "../../video0", relative to /dev/v4l/by-id as udev writes such
        // links.
        const std::string link = "../.." + device->path.substr(4);
        // As with the system call, a target too long for the buffer is cut without an error and no
        // terminator is added; the caller goes by the returned length.
        const size_t n = std::min(size, link.size());
        std::memcpy(target, link.data(), n);
        return ssize_t(n);
      }
    }
  }
  REAL(readlink, ssize_t (*)(const char*, char*, size_t));
  return real_readlink(path, target, size);
}

}  // extern "C"
