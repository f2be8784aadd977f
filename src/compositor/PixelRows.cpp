/*
 * Computes shape coverage for a row of pixels and blends, mixes or copies rows of 32-bit pixels
 * whose top byte is alpha. Coverage made by shapeCoverage can be combined by multiplyCoverage and
 * then steers the two composite functions, which split a row into runs so that empty stretches are
 * skipped and full ones take a fast path. The AVX2 kernels handle groups of eight pixels and
 * report how many they did; scalar loops with the same rounding finish the row. Scratch hands out
 * buffers from a per-thread stack.
 */
#include "compositor/PixelRows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace orbelline {
namespace {

// Rounded division by 255 for products up to 255 * 255. A plain shift would turn 65025 into 254
// and darken fully weighted pixels; this gives 255.
inline uint32_t div255(uint32_t value) { return (value + 128 + ((value + 128) >> 8)) >> 8; }

// Premultiplied source `s` weighted by `weight` (0 ... 255), over `d`.
inline uint32_t overPixel(uint32_t s, uint32_t d, uint32_t weight) {
  uint32_t out = 0;
  // The weighted alpha is needed first, as it sets how much of the destination remains in every
  // channel.
  const uint32_t sa = div255((s >> 24) * weight);
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t sc = shift == 24 ? sa : div255(((s >> shift) & 0xff) * weight);
    const uint32_t dc = (d >> shift) & 0xff;
    // The clamp keeps a sum above 255 from carrying into the next channel.
    out |= std::min<uint32_t>(255, sc + div255(dc * (255 - sa))) << shift;
  }
  return out;
}

// memcpy allows any alignment, and little-endian order puts the fourth byte, alpha, in the top
// bits.
inline uint32_t load(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void store(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

uint8_t toByte(double fraction) { return static_cast<uint8_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * 255)); }

// Source-over of a run whose weight is 255 everywhere.
#if defined(__x86_64__) || defined(__i386__)
// Source-over of premultiplied pixels as overPixel at weight 255 computes it, eight a step:
// d * (255 - sa) / 255 rounded, plus s, saturating. Returns how many pixels it did.
__attribute__((target("avx2"))) int overRunAvx2(const uint8_t* src, uint8_t* dst, int count) {
  const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(128);
  // The shuffle works inside each 128-bit half, so the same indices appear twice; they spread each
  // pixel's alpha over its four bytes.
  const __m256i alphaBytes = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7,
                                              7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
  const __m256i ones = _mm256_set1_epi8(static_cast<char>(0xff));
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + 4 * i));
    const __m256i inverse = _mm256_xor_si256(_mm256_shuffle_epi8(s, alphaBytes), ones);
    __m256i low = _mm256_add_epi16(
        _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(inverse, zero)), half);
    __m256i high = _mm256_add_epi16(
        _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(inverse, zero)), half);
    // div255 in 16-bit lanes, with 128 already added. The largest value is 65025 + 128 + 254 =
    // 65407, so nothing wraps.
    low = _mm256_srli_epi16(_mm256_add_epi16(low, _mm256_srli_epi16(low, 8)), 8);
    high = _mm256_srli_epi16(_mm256_add_epi16(high, _mm256_srli_epi16(high, 8)), 8);
    // Packing works per 128-bit half just as the unpacking did, so the pixels return to their
    // original order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), _mm256_adds_epu8(s, _mm256_packus_epi16(low, high)));
  }
  return i;
}

// Tested at run time because only the functions marked with the target attribute are built for
// AVX2.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// Source-over of a run whose weight is 255 everywhere. The source-over is exact: a transparent
// source pixel leaves the destination exactly as it was (a decoration's transparent margin draws
// no outline).
void compositeFullRun(const uint8_t* src, uint8_t* dst, int count, bool srcOpaque) {
  // At alpha 255 nothing of the destination remains, so source-over is a plain copy.
  if (srcOpaque) {
    std::memcpy(dst, src, static_cast<size_t>(count) * 4);
    return;
  }
  int i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (kHasAvx2) i = overRunAvx2(src, dst, count);
#endif
  for (; i < count; ++i) store(dst + 4 * i, overPixel(load(src + 4 * i), load(dst + 4 * i), 255));
}

// Buffers below depth are in use and the rest wait for reuse. They grow but do not shrink while
// the thread lives.
struct ScratchStack {
  std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers;
  size_t depth = 0;
};

thread_local ScratchStack scratchStack;

}  // namespace

void shapeCoverage(const PixelShape& shape, int y, int x0, int count, uint8_t* coverage) {
  const double py = y + 0.5;
  // Distance from the row's centre to the nearer edge, plus half a pixel. With top = 10.25, row 10
  // has its centre at 10.5 and gets 0.75, stored as 191.
  const double coverY = std::clamp(std::min(py - shape.top, shape.bottom - py) + 0.5, 0.0, 1.0);
  if (coverY <= 0) {
    std::memset(coverage, 0, static_cast<size_t>(count));
    return;
  }
  const double rx = shape.radiusX, ry = shape.radiusY;
  const bool rounded = rx > 0 && ry > 0;
  // Only rows whose centre lies within ry of the top or bottom edge meet the curved corners; other
  // rows need ramps at the straight sides alone.
  const bool cornerBand = rounded && (py < shape.top + ry || py > shape.bottom - ry);
  const double cornerY = py < shape.top + ry ? shape.top + ry : shape.bottom - ry;
  const double shorterRadius = std::min(rx, ry);

  // Pixels whose centres lie between left + inset and right - inset are covered as the row is.
  const double inset = cornerBand ? std::max(rx, 0.5) : 0.5;
  // With left = 10.25, an inset of 0.5 and x0 = 8 this gives 3: pixels 8 to 10 go through
  // edgePixel and pixel 11 is the first inner one.
  const int innerFirst = std::clamp(static_cast<int>(std::ceil(shape.left + inset - 0.5)) - x0, 0, count);
  // The lower bound innerFirst keeps the inner run from having a negative length when the shape is
  // narrower than its two insets or lies outside the row.
  const int innerEnd = std::clamp(static_cast<int>(std::floor(shape.right - inset - 0.5)) + 1 - x0, innerFirst, count);

  auto edgePixel = [&](int i) {
    const double px = x0 + i + 0.5;
    if (cornerBand && (px < shape.left + rx || px > shape.right - rx)) {
      const double cornerX = px < shape.left + rx ? shape.left + rx : shape.right - rx;
      const double dx = (px - cornerX) / rx, dy = (py - cornerY) / ry;
      // Distance to the ellipse in units of the radius, turned into pixels by the shorter radius;
      // exact for circular corners, approximate for others. With both radii 10 and a centre 6 and
      // 8 pixels away, the pixel is on the curve and gets 0.5, stored as 128.
      coverage[i] = toByte((1 - std::sqrt(dx * dx + dy * dy)) * shorterRadius + 0.5);
    } else {
      coverage[i] = toByte(std::min(std::min(px - shape.left, shape.right - px) + 0.5, coverY));
    }
  };
  for (int i = 0; i < innerFirst; ++i) edgePixel(i);
  std::memset(coverage + innerFirst, toByte(coverY), static_cast<size_t>(innerEnd - innerFirst));
  for (int i = innerEnd; i < count; ++i) edgePixel(i);
}

void multiplyCoverage(uint8_t* coverage, const uint8_t* other, int count) {
  // A 255 on either side leaves the other value unchanged, so combining with a fully covered
  // stretch loses nothing.
  for (int i = 0; i < count; ++i) coverage[i] = static_cast<uint8_t>(div255(uint32_t(coverage[i]) * other[i]));
}

void compositeRow(const uint8_t* src, uint8_t* dst, int count, const uint8_t* coverage, int opacity,
                  bool srcOpaque) {
  if (opacity <= 0) return;
  if (!coverage && opacity >= 255) {
    compositeFullRun(src, dst, count, srcOpaque);
    return;
  }
  int i = 0;
  while (i < count) {
    const uint8_t c = coverage ? coverage[i] : 255;
    int end = i + 1;
    // Pixels without coverage are stepped over and their destination is not touched.
    if (c == 0) {
      while (end < count && coverage[end] == 0) ++end;
    } else if (c == 255 && opacity >= 255) {
      while (end < count && coverage[end] == 255) ++end;
      compositeFullRun(src + 4 * i, dst + 4 * i, end - i, srcOpaque);
    } else {
      // Coverage 128 at opacity 128 gives weight 64. Below full opacity every covered pixel comes
      // through here singly, including those with coverage 255.
      const uint32_t weight = div255(uint32_t(c) * uint32_t(opacity));
      store(dst + 4 * i, overPixel(load(src + 4 * i), load(dst + 4 * i), weight));
    }
    i = end;
  }
}

void compositeColorRow(uint32_t color, uint8_t* dst, int count, const uint8_t* coverage, bool dstClear) {
  thread_local std::vector<uint32_t> colorRow;
  const bool colorOpaque = (color >> 24) == 255;
  auto fullRun = [&](int from, int to) {
    // Over transparent black, source-over yields the source itself, so a translucent colour can be
    // stored directly as well.
    if (colorOpaque || dstClear) {
      for (int x = from; x < to; ++x) store(dst + 4 * x, color);
      return;
    }
    // The row is kept per thread between calls. It is filled with one colour as a whole, so its
    // first element tells whether it still fits; growing refills it entirely.
    if (colorRow.size() < static_cast<size_t>(to - from) || (colorRow.size() && colorRow[0] != color)) {
      colorRow.assign(std::max<size_t>(to - from, colorRow.size()), color);
    }
    compositeFullRun(reinterpret_cast<const uint8_t*>(colorRow.data()), dst + 4 * from, to - from, false);
  };
  if (!coverage) {
    fullRun(0, count);
    return;
  }
  int i = 0;
  while (i < count) {
    int end = i + 1;
    if (coverage[i] == 0) {
      while (end < count && coverage[end] == 0) ++end;
    } else if (coverage[i] == 255) {
      while (end < count && coverage[end] == 255) ++end;
      fullRun(i, end);
    } else {
      // Partly covered pixels are blended even when dstClear is set, since the colour still has to
      // be weighted.
      store(dst + 4 * i, overPixel(color, load(dst + 4 * i), coverage[i]));
    }
    i = end;
  }
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The byte multiply-add takes one side unsigned and one signed: the weights are the unsigned side,
// the pixels are made signed by subtracting 128, which is added back (times 256) with the rounding
// term; the 16-bit sums wrap but their logical shift is exact.
__attribute__((target("avx2"))) int mixRowsAvx2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int count,
                                                int fraction, bool opaque) {
  // Interleaving puts a in the low byte of each pair and b in the high byte. The fraction must be
  // 1 to 255, because at 0 the weight 256 would not fit in its byte.
  const __m256i weights = _mm256_set1_epi16(static_cast<short>((fraction << 8) | (256 - fraction)));
  const __m256i toSigned = _mm256_set1_epi8(static_cast<char>(0x80));
  // Signed sums stay between -32768 and 32512, so the multiply-add does not saturate. For a = 200,
  // b = 100 and fraction 64 the sum is 12032; adding 32896 gives 44928, and the shift gives 175,
  // as in the scalar loop.
  const __m256i bias = _mm256_set1_epi16(static_cast<short>(128 * 256 + 128));
  const __m256i alpha = _mm256_set1_epi32(opaque ? static_cast<int>(0xff000000u) : 0);
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i pa = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * x)), toSigned);
    const __m256i pb = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 4 * x)), toSigned);
    const __m256i low = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_maddubs_epi16(weights, _mm256_unpacklo_epi8(pa, pb)), bias), 8);
    const __m256i high = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_maddubs_epi16(weights, _mm256_unpackhi_epi8(pa, pb)), bias), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x),
                        _mm256_or_si256(_mm256_packus_epi16(low, high), alpha));
  }
  return x;
}

#endif

}  // namespace

void mixRows(const uint8_t* a, const uint8_t* b, uint8_t* dst, int count, int fraction, bool opaque) {
  int x = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (kHasAvx2) x = mixRowsAvx2(a, b, dst, count, fraction, opaque);
#endif
  // x counts pixels while i counts bytes. Of 19 pixels the kernel does 16 and this loop the last
  // 3.
  for (int i = 4 * x; i < 4 * count; ++i) {
    dst[i] = static_cast<uint8_t>((a[i] * (256 - fraction) + b[i] * fraction + 128) >> 8);
    if (opaque && i % 4 == 3) dst[i] = 255;
  }
}

void copyOpaque(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* from = src + static_cast<ptrdiff_t>(y) * srcStride;
    uint8_t* to = dst + static_cast<ptrdiff_t>(y) * dstStride;
    int x = 0;
#if defined(__SSE2__)
    // Memory-bound: 16 pixels per step keeps the copy at the speed of a plain one.
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    for (; x + 16 <= width; x += 16) {
      const __m128i* in = reinterpret_cast<const __m128i*>(from + 4 * x);
      __m128i* out = reinterpret_cast<__m128i*>(to + 4 * x);
      // All four blocks are loaded before any is stored, at the same offsets, which is what lets
      // makeOpaque pass one buffer as both source and destination.
      const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
      const __m128i c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
      _mm_storeu_si128(out, _mm_or_si128(a, alpha));
      _mm_storeu_si128(out + 1, _mm_or_si128(b, alpha));
      _mm_storeu_si128(out + 2, _mm_or_si128(c, alpha));
      _mm_storeu_si128(out + 3, _mm_or_si128(d, alpha));
    }
#endif
    for (; x < width; ++x) store(to + 4 * x, load(from + 4 * x) | 0xff000000u);
  }
}

void makeOpaque(uint8_t* pixels, int stride, int width, int height) {
  copyOpaque(pixels, stride, pixels, stride, width, height);
}

Scratch::Scratch(size_t bytes) {
  ScratchStack& stack = scratchStack;
  // A new buffer is added only when nesting goes deeper than before on this thread.
  if (stack.depth == stack.buffers.size()) stack.buffers.push_back(std::make_unique<std::vector<uint8_t>>());
  std::vector<uint8_t>& buffer = *stack.buffers[stack.depth++];
  // The 64 spare bytes leave room for the alignment below. Reused memory still holds earlier
  // contents, so callers must write before they read.
  if (buffer.size() < bytes + 64) buffer.resize(bytes + 64);
  uint8_t* base = buffer.data();
  // Moves up to the next multiple of 64: an address with remainder 16 moves by 48, and an aligned
  // one stays because of the outer remainder.
  data_ = base + (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
}

// Only the depth drops, so this must run on the constructing thread and in reverse order. If an
// outer object went first, the next Scratch would receive a buffer the inner one still uses.
Scratch::~Scratch() { --scratchStack.depth; }

}  // namespace orbelline
