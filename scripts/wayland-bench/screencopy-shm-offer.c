/* Preloaded into xdg-desktop-portal-wlr 0.7.0 on the headless bench only.
 *
 * That portal version starts a screen cast only after the compositor has also offered a DMA-BUF
 * format for each screencopy frame; wlroots' pixman renderer on a machine without a GPU offers
 * shared memory alone, so every Start fails ("unable to receive a valid format from
 * wlr_screencopy"). Here each `buffer` event of a zwlr_screencopy_frame_v1 is followed by a
 * `linux_dmabuf` event of the same size, carrying the shm format as its DRM fourcc. The portal then
 * negotiates and still fills memfd buffers only, since the bench has no render node to allocate
 * DMA-BUFs on. Version 0.8.0 of the portal no longer needs this.
 *
 * Built by scripts/wayland-bench.sh with: gcc -shared -fPIC -O2 -o shim.so this.c -ldl
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

struct wl_proxy;

/* libwayland-client's own prototypes, declared here so the bench needs no wayland headers. */
const char *wl_proxy_get_class(struct wl_proxy *proxy);

typedef void (*buffer_fn)(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width,
                          uint32_t height, uint32_t stride);
typedef void (*dmabuf_fn)(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width,
                          uint32_t height);

/* zwlr_screencopy_frame_v1_listener (protocol version 3): buffer, flags, ready, failed, damage,
 * linux_dmabuf, buffer_done. */
enum { kBuffer = 0, kLinuxDmabuf = 5, kListenerSlots = 7 };

static void (*original_slots[kListenerSlots])(void);
static void (*offered_slots[kListenerSlots])(void);

static uint32_t drm_fourcc_of_shm_format(uint32_t format) {
  /* wl_shm keeps 0 and 1 for ARGB8888 and XRGB8888; every other code is the DRM fourcc. */
  if (format == 0) return 0x34325241; /* 'AR24' */
  if (format == 1) return 0x34325258; /* 'XR24' */
  return format;
}

static void buffer_then_dmabuf(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width,
                               uint32_t height, uint32_t stride) {
  ((buffer_fn)original_slots[kBuffer])(data, frame, format, width, height, stride);
  if (original_slots[kLinuxDmabuf]) {
    ((dmabuf_fn)original_slots[kLinuxDmabuf])(data, frame, drm_fourcc_of_shm_format(format), width,
                                              height);
  }
}

int wl_proxy_add_listener(struct wl_proxy *proxy, void (**implementation)(void), void *data) {
  static int (*real_add_listener)(struct wl_proxy *, void (**)(void), void *);
  if (!real_add_listener) {
    real_add_listener = (int (*)(struct wl_proxy *, void (**)(void), void *))dlsym(
        RTLD_NEXT, "wl_proxy_add_listener");
  }
  const char *cls = wl_proxy_get_class(proxy);
  if (cls && strcmp(cls, "zwlr_screencopy_frame_v1") == 0 && implementation) {
    /* The portal passes the same static listener for every frame. */
    memcpy(original_slots, implementation, sizeof original_slots);
    memcpy(offered_slots, implementation, sizeof offered_slots);
    offered_slots[kBuffer] = (void (*)(void))buffer_then_dmabuf;
    implementation = offered_slots;
  }
  return real_add_listener(proxy, implementation, data);
}
