#include "compositor/RasterWriter.h"

#include <libyuv.h>

#include "compositor/BilinearRows.h"

namespace orbelline {
namespace {

using NodeKind = ImageNode::Kind;

const libyuv::YuvConstants* matrixFor(YuvColorSpace space) {
  switch (space) {
    case YuvColorSpace::bt601: return &libyuv::kYuvI601Constants;
    case YuvColorSpace::jpeg: return &libyuv::kYuvJPEGConstants;
    case YuvColorSpace::bt709: return &libyuv::kYuvH709Constants;
  }
  return &libyuv::kYuvI601Constants;
}

struct Planes420 {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  int strideY, strideU, strideV, width, height;
};

// Large reductions halve with a 2x2 box first (fast kernels) while the picture stays at least twice
// the result's size, and finish bilinearly: close to a full box filter at a fraction of its cost.
int halvings(int width, int height, int destW, int destH) {
  int count = 0;
  for (; destW * 2 <= width && destH * 2 <= height && width >= 4 && height >= 4; ++count) width /= 2, height /= 2;
  return count;
}

// Scaled (at least half the size in each direction) by converting one source row at a time and
// scaling it bilinearly.
bool scalesByRows(const RasterSource& source, const PixelRect& dest) {
  const bool sameSize = dest.width() == source.width && dest.height() == source.height;
  return !sameSize && dest.width() * 2 >= source.width && dest.height() * 2 >= source.height && source.width >= 2 &&
         source.height >= 2;
}

size_t planarBytes(int width, int height) {
  return static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
}

// Planar 4:2:0 planes laid out in `base` (planarBytes of the size).
RasterSource planarIn(uint8_t* base, int width, int height, YuvColorSpace yuv) {
  RasterSource planar;
  planar.format = PixelFormat::i420;
  planar.yuv = yuv;
  planar.width = width;
  planar.height = height;
  const int chromaW = (width + 1) / 2, chromaH = (height + 1) / 2;
  planar.planes[0] = base;
  planar.planes[1] = base + static_cast<size_t>(width) * height;
  planar.planes[2] = planar.planes[1] + static_cast<size_t>(chromaW) * chromaH;
  planar.strides[0] = width;
  planar.strides[1] = planar.strides[2] = chromaW;
  return planar;
}

void unpackYuyv(const RasterSource& source, const RasterSource& planar) {
  libyuv::YUY2ToI420(source.planes[0], source.strides[0], const_cast<uint8_t*>(planar.planes[0]), planar.strides[0],
                     const_cast<uint8_t*>(planar.planes[1]), planar.strides[1], const_cast<uint8_t*>(planar.planes[2]),
                     planar.strides[2], source.width, source.height);
}

// Reduces an NV12 or I420 source towards destW x destH into the planar `result`: the halving levels,
// the last written into `result` when that is its size, or else finished bilinearly to the
// result's size.
void reduceYuv(const RasterSource& source, int destW, int destH, const RasterSource& result) {
  const bool nv12 = source.format == PixelFormat::nv12;
  const int srcChromaW = (source.width + 1) / 2, srcChromaH = (source.height + 1) / 2;
  // The interleaved-chroma scaler has no SIMD path for most ratios; planar chroma has.
  Scratch split(nv12 ? 2 * static_cast<size_t>(srcChromaW) * srcChromaH : 0);
  Planes420 from{source.planes[0], source.planes[1], source.planes[2], source.strides[0], source.strides[1],
                 source.strides[2], source.width, source.height};
  if (nv12) {
    uint8_t* u = split.data();
    uint8_t* v = u + static_cast<size_t>(srcChromaW) * srcChromaH;
    libyuv::SplitUVPlane(source.planes[1], source.strides[1], u, srcChromaW, v, srcChromaW, srcChromaW, srcChromaH);
    from = {source.planes[0], u, v, source.strides[0], srcChromaW, srcChromaW, source.width, source.height};
  }
  const Planes420 into{result.planes[0], result.planes[1], result.planes[2], result.strides[0], result.strides[1],
                       result.strides[2], result.width, result.height};
  const int count = halvings(from.width, from.height, destW, destH);
  const bool finish = (source.width >> count) != result.width || (source.height >> count) != result.height;
  Scratch levels[2] = {Scratch(count > 1 || finish ? planarBytes(from.width / 2, from.height / 2) : 0),
                       Scratch(count > 2 || finish ? planarBytes(from.width / 2, from.height / 2) : 0)};
  auto scale = [](const Planes420& a, const Planes420& b, libyuv::FilterMode filter) {
    libyuv::I420Scale(a.y, a.strideY, a.u, a.strideU, a.v, a.strideV, a.width, a.height, const_cast<uint8_t*>(b.y),
                      b.strideY, const_cast<uint8_t*>(b.u), b.strideU, const_cast<uint8_t*>(b.v), b.strideV, b.width,
                      b.height, filter);
  };
  for (int level = 0; level < count; ++level) {
    const int w = from.width / 2, h = from.height / 2, cw = (w + 1) / 2;
    uint8_t* base = levels[level % 2].data();
    const Planes420 next = level == count - 1 && !finish
                               ? into
                               : Planes420{base, base + size_t(w) * h, base + size_t(w) * h + size_t(cw) * ((h + 1) / 2),
                                           w, cw, cw, w, h};
    scale(from, next, libyuv::kFilterBox);
    from = next;
  }
  if (finish) scale(from, into, libyuv::kFilterBilinear);
}

}  // namespace

RasterSource sourceOf(const ImageNode& node) {
  RasterSource source;
  if (node.kind == NodeKind::frame) {
    const PixelBuffer& frame = *node.frame;
    source.format = frame.format;
    for (int p = 0; p < 3; ++p) {
      source.planes[p] = frame.planes[p];
      source.strides[p] = frame.strides[p];
    }
    source.width = frame.width;
    source.height = frame.height;
    source.alphaValid = frame.format != PixelFormat::bgra;
    source.yuv = node.yuv;
  } else {
    source.planes[0] = node.bitmap.constBits();
    source.strides[0] = static_cast<int>(node.bitmap.bytesPerLine());
    source.width = node.bitmap.width();
    source.height = node.bitmap.height();
  }
  return source;
}

Plan planFor(const RasterSource& source, const PixelRect& dest, const PixelRect& visible) {
  if (source.format == PixelFormat::bgra) return Plan::direct;
  if ((dest.width() == source.width && dest.height() == source.height) || scalesByRows(source, dest)) {
    return source.format == PixelFormat::yuyv ? Plan::unpack : Plan::direct;
  }
  const double destArea = double(dest.width()) * dest.height(), visibleArea = double(visible.width()) * visible.height();
  const bool reduces = destArea <= double(source.width) * source.height;
  // When little of a reduction shows, converting the source and scaling what shows is cheaper.
  return reduces && destArea <= 4 * visibleArea + 65536 ? Plan::reduce : Plan::convert;
}

void writeDirect(const RasterSource& source, const PixelRect& dest, const PixelRect& visible, uint8_t* target,
                 int targetStride) {
  const int offX = visible.left - dest.left, offY = visible.top - dest.top;
  const int destW = dest.width(), destH = dest.height();
  const int visW = visible.width(), visH = visible.height();
  const bool sameSize = destW == source.width && destH == source.height;

  if (source.format == PixelFormat::bgra) {
    // Frames' alpha bytes mean nothing: the written pixels get alpha 255 (in the same pass when
    // nothing is scaled).
    const uint8_t* from = source.planes[0] + static_cast<ptrdiff_t>(offY) * source.strides[0] + offX * 4;
    if (sameSize && !source.alphaValid) {
      copyOpaque(from, source.strides[0], target, targetStride, visW, visH);
      return;
    }
    if (sameSize) {
      libyuv::ARGBCopy(from, source.strides[0], target, targetStride, visW, visH);
    } else if (scalesByRows(source, dest)) {
      resampleBilinear(
          source.width, source.height, destW, destH, offX, offY, visW, visH,
          [&](int y) { return source.planes[0] + static_cast<ptrdiff_t>(y) * source.strides[0]; }, target,
          targetStride);
    } else {
      libyuv::ARGBScaleClip(source.planes[0], source.strides[0], source.width, source.height,
                            offsetPointer(target, -static_cast<ptrdiff_t>(offY) * targetStride - offX * 4),
                            targetStride, destW, destH, offX, offY, visW, visH, libyuv::kFilterBox);
    }
    if (!source.alphaValid) makeOpaque(target, targetStride, visW, visH);
    return;
  }
  if (!sameSize) {
    // Scaled by rows (see planFor): each source row is converted when first needed.
    const size_t rowBytes = static_cast<size_t>(source.width) * 4;
    Scratch rows(2 * rowBytes);
    const RasterSource& from = source;
    int turn = 0;
    resampleBilinear(
        source.width, source.height, destW, destH, offX, offY, visW, visH,
        [&](int y) {
          uint8_t* row = rows.data() + (turn++ % 2) * rowBytes;
          writeDirect(from, {0, 0, from.width, from.height}, {0, y, from.width, y + 1}, row, from.width * 4);
          return row;
        },
        target, targetStride);
    return;
  }
  // NV12 or I420 at the drawn size. The converters step the chroma row after every odd row they
  // write, so a part starting at an odd row writes that row alone first. An odd column offset pairs
  // a pixel with its neighbour's chroma sample: at most one pixel of shift.
  if (offY % 2 == 1 && visH > 1) {
    writeDirect(source, dest, {visible.left, visible.top, visible.right, visible.top + 1}, target, targetStride);
    writeDirect(source, dest, {visible.left, visible.top + 1, visible.right, visible.bottom}, target + targetStride,
                targetStride);
    return;
  }
  const uint8_t* y = source.planes[0] + static_cast<ptrdiff_t>(offY) * source.strides[0] + offX;
  if (source.format == PixelFormat::nv12) {
    const uint8_t* uv = source.planes[1] + static_cast<ptrdiff_t>(offY / 2) * source.strides[1] + (offX / 2) * 2;
    libyuv::NV12ToARGBMatrix(y, source.strides[0], uv, source.strides[1], target, targetStride, matrixFor(source.yuv), visW,
                             visH);
  } else {
    const uint8_t* u = source.planes[1] + static_cast<ptrdiff_t>(offY / 2) * source.strides[1] + offX / 2;
    const uint8_t* v = source.planes[2] + static_cast<ptrdiff_t>(offY / 2) * source.strides[2] + offX / 2;
    libyuv::I420ToARGBMatrix(y, source.strides[0], u, source.strides[1], v, source.strides[2], target, targetStride,
                             matrixFor(source.yuv), visW, visH);
  }
}

RasterSource prepareSource(const RasterSource& source, const PixelRect& dest, const PixelRect& visible,
                           std::optional<Scratch>& memory) {
  const Plan plan = planFor(source, dest, visible);
  const bool packed = source.format == PixelFormat::yuyv;
  switch (plan) {
    case Plan::direct:
      return source;
    case Plan::unpack: {
      memory.emplace(planarBytes(source.width, source.height));
      const RasterSource planar = planarIn(memory->data(), source.width, source.height, source.yuv);
      unpackYuyv(source, planar);
      return planar;
    }
    case Plan::reduce: {
      // The last halving level when it can be scaled by rows, else the picture at the drawn size.
      const int count = halvings(source.width, source.height, dest.width(), dest.height());
      RasterSource level = source;
      level.width = source.width >> count;
      level.height = source.height >> count;
      const bool byRows = scalesByRows(level, dest);
      const int w = byRows ? level.width : dest.width(), h = byRows ? level.height : dest.height();
      memory.emplace(planarBytes(w, h));
      const RasterSource small = planarIn(memory->data(), w, h, source.yuv);
      if (packed) {
        Scratch unpacked(planarBytes(source.width, source.height));
        const RasterSource planar = planarIn(unpacked.data(), source.width, source.height, source.yuv);
        unpackYuyv(source, planar);
        reduceYuv(planar, dest.width(), dest.height(), small);
      } else {
        reduceYuv(source, dest.width(), dest.height(), small);
      }
      return small;
    }
    case Plan::convert: {
      memory.emplace(static_cast<size_t>(source.width) * source.height * 4);
      RasterSource converted;
      converted.planes[0] = memory->data();
      converted.strides[0] = source.width * 4;
      converted.width = source.width;
      converted.height = source.height;
      // Opaque; marked as a frame's meaningless alpha so the scaler's result is made whole again
      // (libyuv's bilinear weights sum to 127/128 and would leave alpha at 253).
      converted.alphaValid = false;
      const PixelRect whole{0, 0, source.width, source.height};
      if (packed) {
        Scratch unpacked(planarBytes(source.width, source.height));
        const RasterSource planar = planarIn(unpacked.data(), source.width, source.height, source.yuv);
        unpackYuyv(source, planar);
        writeDirect(planar, whole, whole, memory->data(), converted.strides[0]);
      } else {
        writeDirect(source, whole, whole, memory->data(), converted.strides[0]);
      }
      return converted;
    }
  }
  return source;
}

void writeScaled(const RasterSource& source, const PixelRect& dest, const PixelRect& visible, uint8_t* target,
                 int targetStride) {
  std::optional<Scratch> memory;
  writeDirect(prepareSource(source, dest, visible, memory), dest, visible, target, targetStride);
}

}  // namespace orbelline
