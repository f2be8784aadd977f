/*
 * Copies one monitor of an X display into pooled BGRA frames of a fixed output size. The
 * constructor opens its own connection, finds the monitor, checks the pixel format and sets up a
 * shared-memory segment, damage reports and cursor tracking. A grab reads pending events and the
 * cursor, returns idle when nothing has changed, and otherwise has the server refill the segment
 * if needed, fits that picture into a frame and draws the cursor on top. The segment keeps the
 * last picture, so a mere cursor move needs no new copy from the server.
 */
#include "platform/x11/X11ScreenGrabber.h"

#include <libyuv.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/Errors.h"
#include "core/HostClock.h"

namespace orbelline {
namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

std::string displayName() {
  const char* name = std::getenv("DISPLAY");
  return name && *name ? name : "(DISPLAY is not set)";
}

std::string xErrorName(uint8_t code) {
  // These are core protocol codes. Extensions get their error codes from a base the server
  // assigns, so theirs have no fixed name here and come out as a number, such as "X error 128".
  switch (code) {
    case 2: return "BadValue";
    case 3: return "BadWindow";
    case 8: return "BadMatch";
    case 9: return "BadDrawable";
    case 10: return "BadAccess";
    case 11: return "BadAlloc";
    case 14: return "BadIDChoice";
    case 16: return "BadLength";
    case 17: return "BadImplementation";
    default: return "X error " + std::to_string(code);
  }
}

// Opens $DISPLAY; the screen number comes back through screenNumber.
Connection connectToDisplay(int& screenNumber) {
  Connection connection(xcb_connect(nullptr, &screenNumber));
  // xcb_connect() returns an object even when it fails, so the error state is the real test. The
  // failed object still has to be disconnected, which the unique_ptr does as the exception leaves.
  if (!connection || xcb_connection_has_error(connection.get())) {
    throw PlatformError("Cannot open the X display " + displayName());
  }
  return connection;
}

// The result points into the connection's setup data and is valid only while the connection is
// open. A number past the last screen ends the walk with rem 0 and throws.
xcb_screen_t* screenOf(xcb_connection_t* c, int screenNumber) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
  if (!it.rem) throw PlatformError("The X display " + displayName() + " has no screen");
  return it.data;
}

bool hasExtension(xcb_connection_t* c, xcb_extension_t* extension) {
  // This answer belongs to xcb's cache and must not be freed, so it is not held in an XcbReply.
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
  return data && data->present;
}

std::string atomName(xcb_connection_t* c, xcb_atom_t atom) {
  XcbReply<xcb_get_atom_name_reply_t> reply(
      xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!reply) return "monitor-" + std::to_string(atom);
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

struct Monitor {
  DisplayInfo info;
  int x = 0;
  int y = 0;
};

// RandR 1.5 monitors, primary first; the whole screen when RandR cannot list monitors.
std::vector<Monitor> listMonitors(xcb_connection_t* c, xcb_screen_t* screen) {
  std::vector<Monitor> monitors;
  if (hasExtension(c, &xcb_randr_id)) {
    XcbReply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (version && (version->major_version > 1 ||
                    (version->major_version == 1 && version->minor_version >= 5))) {
      XcbReply<xcb_randr_get_monitors_reply_t> reply(
          xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr));
      if (reply) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
          const xcb_randr_monitor_info_t* m = it.data;
          Monitor monitor;
          // The first output's id is stable while it stays connected; a monitor without
          // outputs (set up by hand) is known by its name.
          monitor.info.id = m->nOutput > 0 ? xcb_randr_monitor_info_outputs(m)[0] : m->name;
          monitor.info.name = atomName(c, m->name);
          monitor.info.pixelWidth = m->width;
          monitor.info.pixelHeight = m->height;
          monitor.info.main = m->primary != 0;
          monitor.x = m->x;
          monitor.y = m->y;
          if (monitor.info.pixelWidth > 0 && monitor.info.pixelHeight > 0) {
            monitors.push_back(std::move(monitor));
          }
        }
      }
    }
  }
  // Keeps the result from being empty. The fallback has id 0 on each call, so when x11Displays()
  // lists it, the constructor can find it again by that id.
  if (monitors.empty()) {
    Monitor whole;
    whole.info = {0, "screen", screen->width_in_pixels, screen->height_in_pixels, true};
    monitors.push_back(whole);
  }
  // Stable, so monitors that are not primary keep the server's order. Exactly one ends up main: if
  // the server marks none, the first listed becomes it.
  std::stable_sort(monitors.begin(), monitors.end(),
                   [](const Monitor& a, const Monitor& b) { return a.info.main > b.info.main; });
  monitors.front().info.main = true;
  for (size_t i = 1; i < monitors.size(); ++i) monitors[i].info.main = false;
  return monitors;
}

// A System V shared-memory segment attached here and in the X server.
class SharedSegment {
 public:
  // The destructor does not run when a constructor throws, so each failing step here undoes the
  // earlier ones itself, saving errno before the cleanup can overwrite it. The connection is
  // borrowed and must outlive the segment.
  SharedSegment(xcb_connection_t* c, size_t bytes) : connection_(c) {
    shmId_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmId_ < 0) throw PlatformError::fromErrno("Screen capture: shmget", errno);
    void* address = shmat(shmId_, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      const int error = errno;
      shmctl(shmId_, IPC_RMID, nullptr);
      throw PlatformError::fromErrno("Screen capture: shmat", error);
    }
    address_ = static_cast<uint8_t*>(address);
    segment_ = xcb_generate_id(c);
    // The check waits for the server's answer, so the server has attached or refused before the
    // segment is marked for removal.
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_attach_checked(c, segment_, static_cast<uint32_t>(shmId_), 0)));
    // Marked for removal now: it goes away as soon as both sides detach, even after a crash.
    shmctl(shmId_, IPC_RMID, nullptr);
    if (error) {
      shmdt(address_);
      throw PlatformError(
          "The X server cannot share memory with Orbelline Live (MIT-SHM attach failed: " +
          xErrorName(error->error_code) + ")");
    }
    attached_ = true;
  }
  ~SharedSegment() {
    if (attached_) xcb_shm_detach(connection_, segment_);
    xcb_flush(connection_);
    shmdt(address_);
  }
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  xcb_shm_seg_t id() const { return segment_; }
  const uint8_t* data() const { return address_; }

 private:
  xcb_connection_t* connection_;
  int shmId_ = -1;
  uint8_t* address_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  bool attached_ = false;
};

}  // namespace

std::vector<DisplayInfo> x11Displays() {
  int screenNumber = 0;
  Connection connection = connectToDisplay(screenNumber);
  std::vector<DisplayInfo> displays;
  for (auto& monitor : listMonitors(connection.get(), screenOf(connection.get(), screenNumber))) {
    displays.push_back(monitor.info);
  }
  return displays;
}

bool x11CanCapture() {
  // In a Wayland session the X server is XWayland, which shows its own clients only.
  const char* sessionType = std::getenv("XDG_SESSION_TYPE");
  const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
  if (!waylandSessionAllowsCapture(sessionType ? sessionType : "",
                                   waylandDisplay ? waylandDisplay : "")) {
    return false;
  }
  try {
    int screenNumber = 0;
    Connection connection = connectToDisplay(screenNumber);
    if (!hasExtension(connection.get(), &xcb_shm_id)) return false;
    return !listMonitors(connection.get(), screenOf(connection.get(), screenNumber)).empty();
  } catch (const PlatformError&) {
    return false;
  }
}

// Either sign of Wayland is enough to refuse: "wayland" with an empty display and "x11" with
// "wayland-0" both give false. Two empty strings, which is how x11CanCapture() passes unset
// variables, give true.
bool waylandSessionAllowsCapture(const std::string& sessionType,
                                 const std::string& waylandDisplay) {
  return sessionType != "wayland" && waylandDisplay.empty();
}

struct X11ScreenGrabber::State {
  DisplayInfo display;
  ScreenStreamConfig config;
  Connection connection;
  xcb_screen_t* screen = nullptr;
  Monitor monitor;
  std::unique_ptr<SharedSegment> segment;
  int sourceStride = 0;

  bool damageTracking = false;
  uint8_t damageEventBase = 0;
  xcb_damage_damage_t damage = 0;
  bool screenDirty = true;  // the screen changed since the last grab
  bool haveGrab = false;    // the shared segment holds a grab

  bool cursorTracking = false;
  // INT32_MIN lies outside the 16-bit range of cursor positions, so the first cursor image counts
  // as moved.
  int cursorX = INT32_MIN, cursorY = INT32_MIN;  // hot spot of the cursor last drawn
  uint32_t cursorSerial = 0;
  std::vector<uint8_t> cursorScratch;  // the cursor scaled to the output

  // Where the monitor lands in the output frame (fitted, centred).
  double scale = 1;
  int fitX = 0, fitY = 0, fitWidth = 0, fitHeight = 0;
  std::shared_ptr<PixelBufferPool> pool;

  // Both steps send requests, so they must run while the connection is open. Members are destroyed
  // in reverse order, so connection must also stay declared before segment. A constructor that
  // throws early ends here too, with damage still 0 and perhaps no connection.
  ~State() {
    if (damage && connection) xcb_damage_destroy(connection.get(), damage);
    segment.reset();
  }
};

X11ScreenGrabber::X11ScreenGrabber(const DisplayInfo& display, const ScreenStreamConfig& config)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.display = display;
  s.config = config;
  if (config.width < 2 || config.height < 2) {
    throw PlatformError("Screen capture: invalid output size " + std::to_string(config.width) +
                        "x" + std::to_string(config.height));
  }
  int screenNumber = 0;
  s.connection = connectToDisplay(screenNumber);
  xcb_connection_t* c = s.connection.get();
  s.screen = screenOf(c, screenNumber);

  bool found = false;
  // Looked up afresh, because the display may have been listed earlier over another connection and
  // be gone by now; position and size come from this list, not from the argument.
  for (auto& monitor : listMonitors(c, s.screen)) {
    if (monitor.info.id == display.id) {
      s.monitor = monitor;
      found = true;
    }
  }
  if (!found) throw PlatformError("The display " + display.name + " is no longer connected");

  if (s.screen->root_depth != 24 && s.screen->root_depth != 32) {
    throw PlatformError("Screen capture needs a 24- or 32-bit X display (this one has " +
                        std::to_string(s.screen->root_depth) + " bits)");
  }
  // Depth counts the bits that carry colour, not the storage: a 24-bit screen can be stored in 3
  // or 4 bytes per pixel, and the stride and the libyuv ARGB calls below need 4.
  bool fourBytes = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem;
       xcb_format_next(&it)) {
    if (it.data->depth == s.screen->root_depth && it.data->bits_per_pixel == 32) fourBytes = true;
  }
  if (!fourBytes) throw PlatformError("Screen capture needs 32-bit pixels on the X display");

  if (!hasExtension(c, &xcb_shm_id)) {
    throw PlatformError("The X server has no shared-memory extension (MIT-SHM)");
  }
  XcbReply<xcb_shm_query_version_reply_t> shmVersion(
      xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  if (!shmVersion) throw PlatformError("The X server's shared-memory extension does not answer");
  // A 1920×1080 monitor takes 7680 bytes a row and 8,294,400 in all.
  s.sourceStride = s.monitor.info.pixelWidth * 4;
  s.segment = std::make_unique<SharedSegment>(
      c, static_cast<size_t>(s.sourceStride) * static_cast<size_t>(s.monitor.info.pixelHeight));

  if (hasExtension(c, &xcb_damage_id)) {
    XcbReply<xcb_damage_query_version_reply_t> version(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    if (version) {
      s.damage = xcb_generate_id(c);
      // NON_EMPTY reports once when the damage goes from empty to non-empty and then stays quiet
      // until grab() subtracts it, so a busy screen does not flood the connection.
      xcb_damage_create(c, s.damage, s.screen->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
      s.damageEventBase = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
      s.damageTracking = true;
    }
  }
  // X leaves the pointer out of the images it returns, so grab() has to fetch and draw it.
  if (config.showsCursor && hasExtension(c, &xcb_xfixes_id)) {
    XcbReply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    s.cursorTracking = version != nullptr;
  }
  xcb_flush(c);

  const double w = s.monitor.info.pixelWidth, h = s.monitor.info.pixelHeight;
  // The smaller ratio keeps the whole monitor visible. For 2560×1600 into 1920×1080 it is
  // min(0.75, 0.675) = 0.675, which gives 1728×1080 at fitX 96, fitY 0. The clamps keep rounding
  // inside the frame and a very thin side at least 1 pixel wide.
  s.scale = std::min(config.width / w, config.height / h);
  s.fitWidth = std::clamp(static_cast<int>(std::lround(w * s.scale)), 1, config.width);
  s.fitHeight = std::clamp(static_cast<int>(std::lround(h * s.scale)), 1, config.height);
  s.fitX = (config.width - s.fitWidth) / 2;
  s.fitY = (config.height - s.fitHeight) / 2;
  s.pool = PixelBufferPool::make(PixelFormat::bgra, config.width, config.height, 6);
  // The frames in use at once (the engine's newest, the one being grabbed, one on its way) are
  // made now: a first change after a still screen would otherwise wait for fresh memory to be
  // faulted in and miss its frame slot.
  s.pool->prefill(3);
}

X11ScreenGrabber::~X11ScreenGrabber() = default;

bool X11ScreenGrabber::tracksDamage() const { return state_->damageTracking; }

X11ScreenGrabber::Result X11ScreenGrabber::grab(bool force) {
  // The picture below is at least as new as this: every change drawn before now is either in the
  // damage events read next or the reason for the grab.
  const int64_t lookedNs = hostNowNs();
  State& s = *state_;
  xcb_connection_t* c = s.connection.get();
  if (xcb_connection_has_error(c)) {
    throw PlatformError("The connection to the X display " + displayName() + " was lost");
  }

  // Damage events say that something was drawn since the last subtract; any of them, on any
  // monitor, makes the next grab real (cheaper than tracking regions, and never misses a change).
  while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
    XcbReply<xcb_generic_event_t> event(raw);
    const uint8_t type = event->response_type & 0x7f;
    if (s.damageTracking && type == s.damageEventBase + XCB_DAMAGE_NOTIFY) s.screenDirty = true;
  }
  if (!s.damageTracking) s.screenDirty = true;

  XcbReply<xcb_xfixes_get_cursor_image_reply_t> cursor;
  bool cursorMoved = false;
  if (s.cursorTracking) {
    cursor.reset(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (cursor) {
      // The serial changes with the cursor's shape, so a new shape in the same place counts as
      // well.
      cursorMoved = cursor->x != s.cursorX || cursor->y != s.cursorY ||
                    cursor->cursor_serial != s.cursorSerial;
    }
  }

  // haveGrab is false until an image has arrived, so the first call does not report idle.
  if (!force && !s.screenDirty && !cursorMoved && s.haveGrab) return {nullptr, FrameStatus::idle};

  if (s.screenDirty || !s.haveGrab || force) {
    // Subtract before the copy: something drawn between the two is in the picture and also raises
    // a new event, which costs one extra grab. In the other order, a change made just after the
    // copy would be cleared unseen and stay out of the frames until the next damage.
    if (s.damageTracking) xcb_damage_subtract(c, s.damage, XCB_NONE, XCB_NONE);
    xcb_generic_error_t* rawError = nullptr;
    XcbReply<xcb_shm_get_image_reply_t> image(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, s.screen->root, static_cast<int16_t>(s.monitor.x),
                          static_cast<int16_t>(s.monitor.y),
                          static_cast<uint16_t>(s.monitor.info.pixelWidth),
                          static_cast<uint16_t>(s.monitor.info.pixelHeight), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, s.segment->id(), 0),
        &rawError));
    XcbReply<xcb_generic_error_t> error(rawError);
    if (!image) {
      if (xcb_connection_has_error(c)) {
        throw PlatformError("The connection to the X display " + displayName() + " was lost");
      }
      throw PlatformError("Screen capture of " + s.display.name + " failed (" +
                          (error ? xErrorName(error->error_code) : std::string("no answer")) +
                          "); the display may have been disconnected or resized");
    }
    // Cleared only after success: if the copy threw, the next call still takes a new picture,
    // although the damage may already have been subtracted.
    s.screenDirty = false;
    s.haveGrab = true;
  }

  // A frame is built anew even if only the cursor moved, from the picture in the segment, which
  // stays free of the cursor so that the old one needs no erasing. Bars and picture together cover
  // the whole output, so nothing of the buffer's earlier content shows.
  PixelBufferRef frame = s.pool->acquire();
  frame->captureTimeNs = lookedNs;
  uint8_t* dst = frame->planes[0];
  const int dstStride = frame->strides[0];
  constexpr uint32_t kOpaqueBlack = 0xff000000;
  // Bars where the aspects differ.
  if (s.fitY > 0) libyuv::ARGBRect(dst, dstStride, 0, 0, s.config.width, s.fitY, kOpaqueBlack);
  if (s.fitY + s.fitHeight < s.config.height) {
    libyuv::ARGBRect(dst, dstStride, 0, s.fitY + s.fitHeight, s.config.width,
                     s.config.height - s.fitY - s.fitHeight, kOpaqueBlack);
  }
  if (s.fitX > 0) {
    libyuv::ARGBRect(dst, dstStride, 0, s.fitY, s.fitX, s.fitHeight, kOpaqueBlack);
  }
  if (s.fitX + s.fitWidth < s.config.width) {
    libyuv::ARGBRect(dst, dstStride, s.fitX + s.fitWidth, s.fitY,
                     s.config.width - s.fitX - s.fitWidth, s.fitHeight, kOpaqueBlack);
  }
  uint8_t* fitted = dst + static_cast<ptrdiff_t>(s.fitY) * dstStride + s.fitX * 4;
  if (s.fitWidth == s.monitor.info.pixelWidth && s.fitHeight == s.monitor.info.pixelHeight) {
    libyuv::ARGBCopy(s.segment->data(), s.sourceStride, fitted, dstStride, s.fitWidth,
                     s.fitHeight);
  } else {
    libyuv::ARGBScale(s.segment->data(), s.sourceStride, s.monitor.info.pixelWidth,
                      s.monitor.info.pixelHeight, fitted, dstStride, s.fitWidth, s.fitHeight,
                      libyuv::kFilterBilinear);
  }

  if (cursor) {
    s.cursorX = cursor->x;
    s.cursorY = cursor->y;
    s.cursorSerial = cursor->cursor_serial;
    const int cw = cursor->width, ch = cursor->height;
    if (cw > 0 && ch > 0) {
      // XFixes gives premultiplied ARGB words, which are BGRA bytes on a little-endian host.
      const auto* pixels =
          reinterpret_cast<const uint8_t*>(xcb_xfixes_get_cursor_image_cursor_image(cursor.get()));
      const uint8_t* source = pixels;
      int sw = cw, sh = ch, sourceStride = cw * 4;
      // The cursor is scaled like the picture, to at least 1 pixel a side: 24×24 at 0.675 becomes
      // 16×16. Its colours are premultiplied, so filtering leaves no fringes at the edges, and
      // ARGBBlend() expects them that way.
      if (std::fabs(s.scale - 1.0) > 1e-3) {
        sw = std::max(1, static_cast<int>(std::lround(cw * s.scale)));
        sh = std::max(1, static_cast<int>(std::lround(ch * s.scale)));
        s.cursorScratch.resize(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4);
        libyuv::ARGBScale(pixels, cw * 4, cw, ch, s.cursorScratch.data(), sw * 4, sw, sh,
                          libyuv::kFilterBilinear);
        source = s.cursorScratch.data();
        sourceStride = sw * 4;
      }
      // The cursor's x and y are the hot spot in root coordinates: take off the hot spot's offset
      // to get the image's corner, then the monitor's origin, then scale and add the bar.
      const double left = (cursor->x - cursor->xhot - s.monitor.x) * s.scale + s.fitX;
      const double top = (cursor->y - cursor->yhot - s.monitor.y) * s.scale + s.fitY;
      int x0 = static_cast<int>(std::lround(left)), y0 = static_cast<int>(std::lround(top));
      // Clips to the picture, so the cursor neither covers the bars nor leaves the buffer. With
      // fitX 96 and a 16-pixel cursor at x0 93, x1 is 109, skipX is 3 and x0 becomes 96, leaving
      // 13 columns. x1 must be taken before x0 is shifted, or a cut cursor would be read past its
      // row.
      int x1 = std::min(x0 + sw, s.fitX + s.fitWidth), y1 = std::min(y0 + sh, s.fitY + s.fitHeight);
      const int skipX = std::max(0, s.fitX - x0), skipY = std::max(0, s.fitY - y0);
      x0 += skipX;
      y0 += skipY;
      if (x1 > x0 && y1 > y0) {
        const uint8_t* from = source + static_cast<ptrdiff_t>(skipY) * sourceStride + skipX * 4;
        uint8_t* to = dst + static_cast<ptrdiff_t>(y0) * dstStride + x0 * 4;
        libyuv::ARGBBlend(from, sourceStride, to, dstStride, to, dstStride, x1 - x0, y1 - y0);
      }
    }
  }
  return {std::move(frame), FrameStatus::complete};
}

}  // namespace orbelline
