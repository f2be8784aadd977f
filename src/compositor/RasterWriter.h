#pragma once
// Writes frames and bitmaps into canvas pixels at the size they are drawn: scaled, converted from
// YUV, their alpha made whole where it means nothing. Internal to the renderer; runs on the calling
// thread (scratch memory is per thread).
#include <cstddef>
#include <cstdint>
#include <optional>

#include "compositor/ImageNode.h"
#include "compositor/PixelRows.h"
#include "compositor/RenderCanvas.h"

namespace orbelline {

// The address `bytes` away from `base`, which may lie outside any object: the scalers take the
// origin of a whole (virtual) picture and touch only the part asked for.
inline uint8_t* offsetPointer(uint8_t* base, ptrdiff_t bytes) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(bytes));
}

// The pixels of a frame or bitmap, as the raster kernels read them.
struct RasterSource {
  PixelFormat format = PixelFormat::bgra;
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  int width = 0, height = 0;
  bool alphaValid = true;  // false for BGRA frames, whose alpha byte means nothing
  YuvColorSpace yuv = YuvColorSpace::bt601;
};

// The pixels of a frame or bitmap node.
RasterSource sourceOf(const ImageNode& node);

// How a source reaches the size it is drawn at. `direct` sources are written row by row (a copy, a
// conversion, a bilinear scale of at most 2x down, or a BGRA scale that reads only the rows it
// writes); the others are first made into a direct source once for the whole picture.
enum class Plan {
  direct,
  unpack,   // YUYV written row by row: to planar 4:2:0 first (the packed format has no scaler)
  reduce,   // YUV made smaller than half: halved in YUV (fewer bytes per pixel) to at most twice the
            // result's size, then scaled row by row
  convert,  // YUV otherwise: converted to BGRA at the source size, then the BGRA scaler
};

// The plan for drawing `source` scaled to `dest` (canvas pixels), of which `visible` shows.
Plan planFor(const RasterSource& source, const PixelRect& dest, const PixelRect& visible);

// The direct source to draw `source` at `dest` from: `source` itself, or one made in `memory`
// (which this constructs; it must outlive the result).
RasterSource prepareSource(const RasterSource& source, const PixelRect& dest, const PixelRect& visible,
                           std::optional<Scratch>& memory);

// Writes the pixels `visible` of a direct source scaled to `dest` (both in canvas pixels) at
// `target`, which points at the top-left pixel of `visible`.
void writeDirect(const RasterSource& source, const PixelRect& dest, const PixelRect& visible, uint8_t* target,
                 int targetStride);

// The same for any source: prepared, then written.
void writeScaled(const RasterSource& source, const PixelRect& dest, const PixelRect& visible, uint8_t* target,
                 int targetStride);

}  // namespace orbelline
