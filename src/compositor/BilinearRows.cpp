#include "compositor/BilinearRows.h"

#include <libyuv.h>

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORBELLINE_X86 1
#endif

namespace orbelline {
namespace {

// Where result pixel i samples the source: start + i * step, 16.16 fixed point, as libyuv's bilinear
// scaler places it. Enlarged, the first and last pixels fall on the source's first and last;
// reduced, pixel centres fall on the corresponding source positions.
struct Axis {
  int64_t start = 0, step = 0;
};

Axis axisFor(int from, int to) {
  if (to > from) return {0, to > 1 ? ((static_cast<int64_t>(from) << 16) - 0x10001) / (to - 1) : 0};
  const int64_t step = (static_cast<int64_t>(from) << 16) / to;
  return {step / 2 - 32768, step};
}

// For groups of 8 result pixels: each half (4 pixels) reads its pixels 0-1 from one 16-byte window
// of the source row and its pixels 2-3 from another, picked and weighted by byte shuffles.
struct alignas(32) ColumnGroup {
  uint8_t shuffleLow[32], shuffleHigh[32];  // window bytes as (a, b) pairs per channel
  uint8_t weightLow[32], weightHigh[32];    // (128 - f, f) per channel
  int32_t windowLow[2], windowHigh[2];      // first source pixel of each window, per half
};

struct ColumnTable {
  int srcW = -1, destW = -1, offX = -1, count = -1;
  std::vector<ColumnGroup> groups;
  std::vector<int32_t> index;   // per result pixel: left source pixel
  std::vector<uint8_t> weight;  // per result pixel: f, 0 ... 128 in 128ths
};

// A render scales a handful of pictures, band by band in turn: each keeps its table.
const ColumnTable& columnTable(int srcW, int destW, int offX, int count) {
  constexpr int kTables = 4;
  thread_local ColumnTable tables[kTables];
  thread_local int next = 0;
  for (ColumnTable& table : tables) {
    if (table.srcW == srcW && table.destW == destW && table.offX == offX && table.count == count) return table;
  }
  ColumnTable& table = tables[next];
  next = (next + 1) % kTables;
  table.srcW = srcW, table.destW = destW, table.offX = offX, table.count = count;
  const Axis axis = axisFor(srcW, destW);
  const int padded = (count + 7) / 8 * 8;
  table.index.resize(padded);
  table.weight.resize(padded);
  for (int j = 0; j < padded; ++j) {
    const int64_t x = axis.start + static_cast<int64_t>(offX + std::min(j, count - 1)) * axis.step;
    table.index[j] = std::min(static_cast<int>(x >> 16), srcW - 2);
    table.weight[j] = static_cast<int>(x >> 16) > srcW - 2 ? 128 : static_cast<uint8_t>((x >> 9) & 0x7f);
  }
  table.groups.assign(padded / 8, ColumnGroup{});
  for (int g = 0; g < padded / 8; ++g) {
    ColumnGroup& group = table.groups[g];
    for (int half = 0; half < 2; ++half) {
      for (int pair = 0; pair < 2; ++pair) {
        const int first = 8 * g + 4 * half + 2 * pair;
        const int window = std::max(0, std::min(table.index[first], srcW - 4));
        (pair ? group.windowHigh : group.windowLow)[half] = window;
        uint8_t* shuffle = pair ? group.shuffleHigh : group.shuffleLow;
        uint8_t* weight = pair ? group.weightHigh : group.weightLow;
        for (int p = 0; p < 2; ++p) {
          const int a = table.index[first + p] - window;
          const int f = table.weight[first + p];
          for (int c = 0; c < 4; ++c) {
            const int at = 16 * half + 8 * p + 2 * c;
            shuffle[at] = static_cast<uint8_t>(4 * a + c);
            shuffle[at + 1] = static_cast<uint8_t>(4 * (a + 1) + c);
            weight[at] = static_cast<uint8_t>(128 - f);
            weight[at + 1] = static_cast<uint8_t>(f);
          }
        }
      }
    }
  }
  return table;
}

void filterColumnsPlain(const ColumnTable& table, const uint8_t* src, uint8_t* dst, int count) {
  for (int j = 0; j < count; ++j) {
    const uint8_t* a = src + 4 * table.index[j];
    const int f = table.weight[j];
    for (int c = 0; c < 4; ++c) dst[4 * j + c] = static_cast<uint8_t>((a[c] * (128 - f) + a[4 + c] * f + 64) >> 7);
  }
}

#if ORBELLINE_X86
__attribute__((target("avx2"))) inline __m256i loadWindows(const uint8_t* src, const int32_t* starts) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * starts[0]));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * starts[1]));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Writes a multiple of 8 pixels (the row buffer is padded). The byte multiply-add takes one side
// unsigned and one signed: the weights (up to 128) are the unsigned side, the pixels are made signed
// by subtracting 128, which is added back (times the weights' sum, 128) with the rounding term.
__attribute__((target("avx2"))) void filterColumnsAvx2(const ColumnTable& table, const uint8_t* src, uint8_t* dst) {
  const __m256i toSigned = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i bias = _mm256_set1_epi16(128 * 128 + 64);
  for (const ColumnGroup& group : table.groups) {
    const __m256i pairsLow = _mm256_xor_si256(
        _mm256_shuffle_epi8(loadWindows(src, group.windowLow),
                            _mm256_load_si256(reinterpret_cast<const __m256i*>(group.shuffleLow))),
        toSigned);
    const __m256i pairsHigh = _mm256_xor_si256(
        _mm256_shuffle_epi8(loadWindows(src, group.windowHigh),
                            _mm256_load_si256(reinterpret_cast<const __m256i*>(group.shuffleHigh))),
        toSigned);
    const __m256i low = _mm256_srli_epi16(
        _mm256_add_epi16(
            _mm256_maddubs_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(group.weightLow)), pairsLow),
            bias),
        7);
    const __m256i high = _mm256_srli_epi16(
        _mm256_add_epi16(
            _mm256_maddubs_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(group.weightHigh)), pairsHigh),
            bias),
        7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_packus_epi16(low, high));
    dst += 32;
  }
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

void filterColumns(const ColumnTable& table, const uint8_t* src, uint8_t* dst, int count) {
#if ORBELLINE_X86
  if (kHasAvx2 && table.srcW >= 4) {
    filterColumnsAvx2(table, src, dst);
    return;
  }
#endif
  filterColumnsPlain(table, src, dst, count);
}

}  // namespace

void resampleBilinear(int srcW, int srcH, int destW, int destH, int offX, int offY, int visW, int visH,
                     const BgraRowSource& sourceRow, uint8_t* target, int targetStride) {
  if (visW <= 0 || visH <= 0) return;
  const ColumnTable& table = columnTable(srcW, destW, offX, visW);
  const size_t rowBytes = (static_cast<size_t>(visW) + 7) / 8 * 8 * 4;
  thread_local std::vector<uint8_t> rows;
  if (rows.size() < 2 * rowBytes) rows.resize(2 * rowBytes);
  uint8_t* slot[2] = {rows.data(), rows.data() + rowBytes};
  int held[2] = {-1, -1};  // source row filtered into each slot
  auto filtered = [&](int y, int avoid) {
    for (int s = 0; s < 2; ++s) {
      if (held[s] == y) return slot[s];
    }
    const int s = held[0] == avoid ? 1 : 0;
    filterColumns(table, sourceRow(y), slot[s], visW);
    held[s] = y;
    return slot[s];
  };
  const Axis axis = axisFor(srcH, destH);
  const int64_t maxY = static_cast<int64_t>(srcH - 1) << 16;
  if (destH < srcH) {
    // Reduced: a result row seldom shares source rows with the next, so (as libyuv does) the two
    // source rows are mixed first, over the columns the filter reads, and the columns filtered once.
    const int lo = std::max(0, std::min(table.index[0], srcW - 4));
    const int hi = std::min(srcW, table.index[visW - 1] + 4);
    thread_local std::vector<uint8_t> mixedRow;
    if (mixedRow.size() < static_cast<size_t>(srcW) * 4) mixedRow.resize(static_cast<size_t>(srcW) * 4);
    for (int r = 0; r < visH; ++r) {
      const int64_t y = std::min(axis.start + static_cast<int64_t>(offY + r) * axis.step, maxY);
      const int top = static_cast<int>(y >> 16);
      const int fraction = static_cast<int>((y >> 8) & 255);
      const uint8_t* upper = sourceRow(top);
      const uint8_t* mixed = upper;
      if (fraction) {
        const uint8_t* lower = sourceRow(std::min(top + 1, srcH - 1));
        libyuv::ARGBInterpolate(upper + 4 * lo, 0, lower + 4 * lo, 0, mixedRow.data() + 4 * lo, 0, hi - lo, 1,
                                fraction);
        mixed = mixedRow.data();
      }
      filterColumns(table, mixed, slot[0], visW);
      std::memcpy(target + static_cast<ptrdiff_t>(r) * targetStride, slot[0], static_cast<size_t>(visW) * 4);
    }
    return;
  }
  for (int r = 0; r < visH; ++r) {
    const int64_t y = std::min(axis.start + static_cast<int64_t>(offY + r) * axis.step, maxY);
    const int top = static_cast<int>(y >> 16);
    const int fraction = static_cast<int>((y >> 8) & 255);
    const uint8_t* upper = filtered(top, -1);
    const uint8_t* lower = fraction ? filtered(std::min(top + 1, srcH - 1), top) : upper;
    libyuv::ARGBInterpolate(upper, 0, lower, 0, target + static_cast<ptrdiff_t>(r) * targetStride, 0, visW, 1,
                            fraction);
  }
}

}  // namespace orbelline
